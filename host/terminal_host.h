// The terminal host: the platform::Host of the programs. It puts the keyboard
// terminal in raw mode, draws video memory on the screen terminal, reads standard
// input when it is not a terminal, keeps the monotonic clock, and puts the terminal
// back on every way out (Host::Exit, std::exit, an uncaught exception, SIGTERM,
// SIGHUP, a crash) and for the time the job is stopped.
#pragma once

namespace host {

// Starts the machine (DOS vectors, an empty key ring) and installs the terminal host:
// - the console test: standard input and output are the console when they are
//   terminals;
// - the screen terminal: standard output when it is a terminal, else /dev/tty when
//   it opens, else none (the screen is then drawn nowhere);
// - the keyboard terminal: standard input when it is a terminal, put in raw mode;
// - autowrap off; the cursor's start position from a cursor position report
//   (1,1 when none comes within about 150 ms), clamped into the 80x25 screen; keys
//   typed meanwhile are kept;
// - signals: SIGTERM and SIGHUP restore the terminal and end the process with
//   status 128 + signal; SIGINT from outside is Ctrl+Break (key word 0000), except
//   while the file is read (SetInterruptSignalEndsRun), where one sent by another
//   process ends the run as SIGTERM does, with status 130; SIGTSTP puts the
//   terminal back before the process stops, and SIGCONT takes it back (raw mode,
//   autowrap off) and repaints the whole screen; SIGWINCH makes the next flush
//   repaint the screen; SIGPIPE is ignored (a write to a closed standard output
//   ends the run as that signal would, terminal put back); crash signals put the
//   terminal back before the default action;
// - a keyboard terminal that hangs up ends the run with status 128 + SIGHUP, also
//   when SIGHUP is blocked.
void StartTerminalHost();

}  // namespace host
