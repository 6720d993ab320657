// sbtalker --say and --stop: the shell's speaker, one more reader of the loaded
// driver through the driver's client (protocol/driver_client.h: the presence call,
// the shared block's data area, far calls 2, 5 and 7), and the stop that cuts off every such
// speaker of the user while the readers speak on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

struct SayOptions {
  std::vector<std::string> words;           // spoken as one line; none with fromInput
  bool fromInput = false;                   // "-", or no words and standard input not a terminal
  bool noWait = false;                      // --no-wait: return at once, the speech goes on
  bool load = false;                        // --load: load a driver first when none is loaded
  bool prose = false;                       // --prose: the lines joined as a reader's are
  int volume = -1, pitch = -1, speed = -1;  // a voice step; -1: the driver's own (the middle)
  std::string voice;                        // --voice: the engine voice for this caller
};

// The arguments after --say; false and a one-line reason for a bad one.
bool ParseSayOptions(const std::vector<std::string>& args, bool inputIsTerminal,
                     SayOptions& options, std::string& why);

// A line as the texts of buffer 1: at most 255 bytes each, cut at blanks (or, in a
// word longer than that, between two UTF-8 characters), the blanks at the cuts left
// out. A line of blanks alone (or none) is one empty piece: a short pause.
std::vector<std::string> TextPieces(std::string_view line);

// Speaks what the options say through the loaded driver; load, for --load, loads
// one and returns its exit status. The exit status: 0 spoken (or stopped by
// --stop), 1 no driver or a driver lost, 2 a bad option.
int Say(const std::vector<std::string>& args, const std::function<int()>& load);

// Cuts off every --say of this user at once; 0, or 1 without a driver.
int StopSayers();

}  // namespace driver
