// talkron: reads a text file aloud through the resident sbtalker driver.
#include "app/startup.h"
#include "host/rendezvous_client.h"
#include "host/terminal_host.h"
#include "platform/psp.h"

int main(int argc, char** argv) {
  host::StartTerminalHost();
  host::InstallMultiplexHandler();
  platform::StoreCommandTail(argc, argv);
  app::RunReader();
}
