// The address space: far and linear addresses, wrap-around, shared blocks and the
// video write tracking.
#include "platform/address_space.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// Exercises the address space through its public procedures: address arithmetic, block moves
// across the 1 MiB top, shared mappings, and the video marks and scroll notes. Memory, marks and
// notes are global, so SetUp resets them before each test, and the tests rely on untouched bytes
// being zero. The Take calls clear what they return, so their place in a test decides which writes
// the next call reports.
class AddressSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAddressSpace(); }
};

TEST_F(AddressSpaceTest, FarAddressesNameOneByteInManyWays) {
  EXPECT_EQ(ToLinear({0xB800, 0}).value, 0xB8000u);
  // 0x12340 + 0x10 and 0x12350 + 0 are both 0x12350.
  EXPECT_EQ(ToLinear({0x1234, 0x0010}), ToLinear({0x1235, 0x0000}));
  EXPECT_EQ(ToLinear({0xFFFF, 0x0010}).value, 0u);  // wraps at 1 MiB
  WriteWord(FarPtr{0x1234, 0x0010}, 0xBEEF);
  EXPECT_EQ(ReadByte(FarPtr{0x1235, 0}), 0xEF);
  EXPECT_EQ(ReadByte(FarPtr{0x1235, 1}), 0xBE);
}

TEST_F(AddressSpaceTest, CopyOverlapsLikeMemmoveAndWrapsAtTheTop) {
  for (uint8_t i = 0; i < 8; ++i) WriteByte(LinearAddress{0x500u + i}, i);
  // The ranges overlap by four bytes. A plain ascending copy would read back its own output and
  // leave 0, 1, 0, 1, 0, 1.
  CopyBytes(LinearAddress{0x502}, LinearAddress{0x500}, 6);
  for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(ReadByte(LinearAddress{0x502u + i}), i);
  // Covers the last two bytes and then addresses 0 and 1, so address 2 must still be zero.
  FillBytes(LinearAddress{kAddressSpaceSize - 2}, 0xAA, 4);
  EXPECT_EQ(ReadByte(LinearAddress{kAddressSpaceSize - 1}), 0xAA);
  EXPECT_EQ(ReadByte(LinearAddress{1}), 0xAA);
  EXPECT_EQ(ReadByte(LinearAddress{2}), 0x00);
}

TEST_F(AddressSpaceTest, BytesInAndOutOfTheHostWrapAtTheTop) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // 1 and 2 land in the last two bytes, 3 and 4 at addresses 0 and 1.
  WriteBytes(LinearAddress{kAddressSpaceSize - 2}, bytes, 4);
  EXPECT_EQ(ReadByte(LinearAddress{kAddressSpaceSize - 1}), 2);
  EXPECT_EQ(ReadByte(LinearAddress{1}), 4);
  uint8_t back[4] = {};
  ReadBytes(LinearAddress{kAddressSpaceSize - 2}, back, 4);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));
  WriteBytes(LinearAddress{0x600}, bytes, 4);
  ReadBytes(LinearAddress{0x601}, back, 2);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(back[1], 3);
}

TEST_F(AddressSpaceTest, SharedBlockIsSeenOnBothSides) {
  long page = sysconf(_SC_PAGESIZE);
  int fd = memfd_create("block", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, page), 0);
  // A second mapping of the same file stands for the other side of the shared block.
  auto* other =
      static_cast<uint8_t*>(mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(other, MAP_FAILED);
  EXPECT_FALSE(MapSharedBlock(0xD001, fd, page));      // not page aligned
  EXPECT_FALSE(MapSharedBlock(0xFFF0, fd, 2 * page));  // past 1 MiB
  ASSERT_TRUE(MapSharedBlock(0xD000, fd, page));
  WriteByte(FarPtr{0xD000, 0x120}, 42);
  EXPECT_EQ(other[0x120], 42);
  other[0x121] = 7;
  EXPECT_EQ(ReadByte(FarPtr{0xD000, 0x121}), 7);
  UnmapSharedBlock(0xD000, page);
  // The file still holds 7 at this offset, so reading 0 shows that the segment is back on private
  // pages.
  EXPECT_EQ(ReadByte(FarPtr{0xD000, 0x121}), 0);
  munmap(other, page);
  close(fd);
}

TEST_F(AddressSpaceTest, WritesIntoVideoMemoryMarkTheirCells) {
  bool touched[kVideoCells];
  TakeVideoTouched(touched);
  WriteByte(LinearAddress{kVideoLinear - 1}, 1);  // just below
  EXPECT_FALSE(TakeVideoTouched(touched));
  WriteByte(LinearAddress{kVideoLinear + 3}, 1);             // attribute of cell 1
  // Starts at byte 3996 of 4000, so four bytes fall in cells 1998 and 1999 and the other six lie
  // past video memory. With cell 1 that makes three marks.
  FillBytes(LinearAddress{kVideoLinear + 2 * 1998}, 0, 10);  // last two cells and beyond
  EXPECT_TRUE(TakeVideoTouched(touched));
  int count = 0;
  for (bool t : touched) count += t;
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(touched[1] && touched[1998] && touched[1999]);
  EXPECT_FALSE(TakeVideoTouched(touched));
}

TEST_F(AddressSpaceTest, AScrollMovesCellsWithTheirMarksAndIsNoted) {
  auto at = [](int row, int column) {
    return LinearAddress{kVideoLinear + static_cast<uint32_t>((row - 1) * 80 + column - 1) * 2};
  };
  auto cell = [](int row, int column) { return (row - 1) * 80 + column - 1; };
  bool touched[kVideoCells];
  VideoScrolls notes;
  WriteByte(at(4, 10), 'y');
  // Clears the mark of 'y' but keeps its cell, so that a mark found on it later could come just
  // from the scrolls.
  TakeVideoTouched(touched);  // 'y' was written before the last look
  TakeVideoScrolls(notes);
  WriteByte(at(3, 10), 'x');
  ScrollVideoRows(2, 5, 0x1F);  // rows 2-5: x, y, -, blank
  // The second scroll pushes 'x' out of the band together with its mark. It also carries the mark
  // of the first blanked row from row 5 to row 4, and row 5 is marked anew.
  ScrollVideoRows(2, 5, 0x1F);  // rows 2-5: y, -, blank, blank
  ScrollVideoRows(7, 9, 7);
  EXPECT_TRUE(TakeVideoTouched(touched));
  EXPECT_EQ(ReadByte(at(2, 10)), 'y');
  EXPECT_FALSE(touched[cell(2, 10)]) << "a moved cell is not written anew";
  // This cell came up from row 5, which had not been written.
  EXPECT_FALSE(touched[cell(3, 10)]);
  EXPECT_TRUE(touched[cell(4, 1)] && touched[cell(5, 80)] && touched[cell(9, 40)]);
  EXPECT_EQ(ReadByte(at(5, 80)), ' ');
  EXPECT_EQ(ReadByte(LinearAddress{at(5, 80).value + 1}), 0x1F);
  EXPECT_FALSE(touched[cell(1, 10)] || touched[cell(6, 10)]);
  TakeVideoScrolls(notes);
  ASSERT_EQ(notes.count, 2);
  EXPECT_FALSE(notes.overflowed);
  EXPECT_EQ(notes.scroll[0].top, 2);
  EXPECT_EQ(notes.scroll[0].bottom, 5);
  EXPECT_EQ(notes.scroll[0].count, 2);  // one band scrolled twice is one note
  EXPECT_EQ(notes.scroll[0].blankAttribute, 0x1F);
  EXPECT_EQ(notes.scroll[1].top, 7);
  EXPECT_EQ(notes.scroll[1].count, 1);
  // Nine scrolls whose top alternates between 1 and 2, so no two in a row merge: eight fill the
  // list and the ninth overflows it.
  for (int i = 0; i <= kMaxVideoScrolls; ++i) ScrollVideoRows(1 + i % 2, 25, 7);
  TakeVideoScrolls(notes);
  EXPECT_TRUE(notes.overflowed);
  // Taking the notes also clears the overflow, so a second call finds an empty list.
  TakeVideoScrolls(notes);
  EXPECT_EQ(notes.count, 0);
  EXPECT_FALSE(notes.overflowed);
}

}  // namespace
}  // namespace platform
