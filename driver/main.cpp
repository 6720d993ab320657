// sbtalker, the resident text-to-speech driver.
#include "driver/engine/tables.h"
#include "driver/sbtalker_main.h"

int main(int argc, char** argv) {
  return driver::SbtalkerMain(argc, argv, driver::StandardTables());
}
