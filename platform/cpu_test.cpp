// Vectors, INT and far calls, and DOS's vector functions.
#include "platform/cpu.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class CpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAddressSpace();
    ResetRoutines();
    InstallDos();
  }
};

TEST_F(CpuTest, GetVectorReadsTheTableThroughInt21) {
  SetInterruptVector(0x2F, FarPtr{0x1234, 0x5678});
  Registers r;
  r.ax = 0x352F;
  Interrupt(0x21, r);
  EXPECT_EQ(r.es, 0x1234);
  EXPECT_EQ(r.bx, 0x5678);
  EXPECT_EQ(ReadWord(LinearAddress{0x2F * 4}), 0x5678);  // offset first, as on the PC
}

TEST_F(CpuTest, SetVectorThenInterruptRunsTheRoutine) {
  InstallRoutine(FarPtr{0x2000, 0x0010}, [](Registers& r) { r.ax = 0; });
  Registers r;
  r.ax = 0x252F;
  r.ds = 0x2001;  // the same linear address, another spelling
  r.dx = 0x0000;
  Interrupt(0x21, r);
  r.ax = 0x1234;
  Interrupt(0x2F, r);
  EXPECT_EQ(r.ax, 0);
}

TEST_F(CpuTest, VectorOrEntryWithoutCodeChangesNothing) {
  Registers r;
  r.ax = 0x1234;
  Interrupt(0x2F, r);  // bare IRET after boot
  EXPECT_EQ(r.ax, 0x1234);
  SetInterruptVector(0x2F, FarPtr{0, 0});
  Interrupt(0x2F, r);
  EXPECT_EQ(r.ax, 0x1234);
  FarCall(FarPtr{0x3000, 0}, r);
  EXPECT_EQ(r.ax, 0x1234);
}

}  // namespace
}  // namespace platform
