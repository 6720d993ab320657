// talkron: reads a text file aloud through the resident sbtalker driver.
#include "app/startup.h"
#include "platform/psp.h"
#include "platform/rendezvous_client.h"
#include "platform/terminal_host.h"

int main(int argc, char** argv) {
  platform::StartTerminalHost();
  platform::InstallMultiplexHandler();
  platform::StoreCommandTail(argc, argv);
  app::RunReader();
}
