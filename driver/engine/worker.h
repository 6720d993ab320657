// The espeak-ng worker: a process of its own that the driver starts by running its
// own program again ("sbtalker --engine-worker FD VOICE SPAWN_FD"), or forks alone while it
// runs no thread yet (its first worker, as it opens its engine), so that espeak-ng's
// crashes, hangs and leaks never reach the daemon. The worker starts espeak-ng once,
// saves its state (espeak_state.h) and forks children from it, each of which takes
// job after job. espeak-ng leaves state behind that changes the next text's samples
// (of the GPL's first 200 lines, each spoken after those before it, all but the
// first came out different from the line spoken alone, up to 2,360 samples longer
// or shorter), and neither choosing the voice again nor espeak_Cancel puts it back;
// that state is libespeak-ng's own memory (.data, .bss) and rand()'s, which a child
// puts back after each job: then every line sounds as it does alone
// (bench/espeak_carry_over.cpp), so each text is made from the same engine state
// (the same samples whoever spoke before). A child ends after a job that may leave
// what putting the memory back cannot undo (a voice chosen, a transcription, a text
// after which espeak-ng's heap holds more or less than before: a word of another
// language loads that language's dictionary), and a text that crashes or hangs
// takes only its child along; the next is forked from the untouched state, as
// every child is. Two children are forked ahead and wait for a job; when one ends
// another is forked, so a job never waits for a fork or for a child to end.
//
// A worker also reads a spawn socket (kSpawnFd; "sbtalker --engine-worker FD VOICE
// SPAWN_FD" run anew): each SpawnMessage there has it fork a worker from its
// untouched state, which serves on the socket passed, with the pipe passed as its
// standard error, and says kHello at once: a recording's speakers take their
// workers so, in well under a millisecond, where running the program anew and
// starting espeak-ng takes some 15 ms of a core. That worker is the worker's child,
// not the daemon's: the worker waits for it before it ends itself, so that its CPU
// time is counted with the driver's.
//
// The messages, over a SOCK_SEQPACKET socket pair (one message each):
//   driver -> worker   WorkerJob
//   worker -> driver   kHello (sample rate and pid, or why it could not start), then per
//                      job kStarted once a child has taken it, any kSamples,
//                      one kResult when the job has gone well (it is done then),
//                      and kFinished (the child's wait status) once a child has
//                      ended and the worker has reaped it: the end of a job that
//                      failed, and otherwise passed over. A child that dies
//                      between jobs (killed from outside) also ends with
//                      kFinished, and the job waits for the next child.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "driver/engine/engine.h"
#include "driver/engine/voice.h"
#include "driver/sink/sink.h"
#include "protocol/driver_block.h"

namespace driver::worker {

inline constexpr const char kWorkerFlag[] = "--engine-worker";
inline constexpr int kWorkerFd = 3;  // the worker's socket, in the worker
inline constexpr int kSpawnFd = 4;   // its spawn socket
// The name a worker gives itself (and its children), forked or run anew, as ps
// shows it: at most 15 bytes.
inline constexpr const char kWorkerName[] = "sbtalker-worker";
inline constexpr size_t kMaxVoiceName = 96;  // an espeak-ng voice file and variant
// A text buffer, or a part of one made UTF-8 (a byte of code page 437 takes up to 3),
// with the words its reader's last line kept (at most 100 bytes) before it.
inline constexpr size_t kMaxJobText = 6 * protocol::kMaxTextLength;
// Per kSamples message: 128 kB, so that a recording's texts come in few messages,
// each a wake-up of the driver's speaker thread (a quarter as many as at 16,384 a
// message: some 3 % less CPU for a book on one core).
inline constexpr size_t kMaxSamples = 65536;
inline constexpr size_t kMaxResultText = protocol::kMaxTextLength;  // phonemes, or why it failed
inline constexpr int kChildrenReady = 2;  // children forked ahead, each waiting for a job

struct WorkerJob {
  JobKind kind = JobKind::kSpeak;
  // Samples sent kMaxSamples at a time, and the rest at the end, rather than as
  // espeak-ng makes them: for a recording, which waits for the whole text anyway.
  bool gather = false;
  EngineVoice voice{};
  uint8_t voiceNameLength = 0;
  char voiceName[kMaxVoiceName] = {};  // empty: the worker's default voice
  uint16_t textLength = 0;
  char text[kMaxJobText] = {};
};

// The spawn socket's one message: a byte, with the new worker's socket and the
// write end of its standard error's pipe passed along (SCM_RIGHTS).
struct SpawnMessage {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr header{};
  SpawnMessage() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = room;
    header.msg_controllen = sizeof room;
  }
  SpawnMessage(const SpawnMessage&) = delete;
  SpawnMessage& operator=(const SpawnMessage&) = delete;
};

enum class ReplyKind : uint8_t { kHello, kStarted, kSamples, kResult, kFinished };

struct Reply {
  ReplyKind kind = ReplyKind::kHello;
  int32_t pid = 0;    // the child it is about (kStarted, kFinished)
  int32_t value = 0;  // kHello: sample rate (0: failed); kFinished: wait status;
                      // kResult: 1 when the voice was chosen or the phonemes are
                      // there; kSamples: the number of samples
  uint16_t textLength = 0;
  union {
    char text[kMaxResultText];  // kHello: why it failed; kResult: phonemes
    int16_t samples[kMaxSamples];
  };
  Reply() : text{} {}
};

// When argv asks for the worker, runs it and ends the process with its exit status;
// else returns -1.
int EngineWorkerMain(int argc, char** argv);

// Runs the worker on the socket `fd` (and the spawn socket `spawn_fd`) in a child
// forked, not run anew, and ends the process: for a daemon that runs no thread of
// its own yet (espeak-ng's start leaves one, so it has not started espeak-ng
// either), where the child may do what the program run again would, without
// loading its libraries anew.
[[noreturn]] void RunForkedWorker(int fd, int spawn_fd, const std::string& voice);

// Every worker from now on runs the program anew, never forked: for a program whose
// worker takes settings of its own from the environment that only a start reads (a
// sanitizer's options, say).
void RunWorkersAnew();

// The daemon's side: a speech engine whose jobs go to a worker process. Opening
// starts the worker (the program of this process, in worker mode) with the voice
// named (empty: the default) and opens the sink that open_sink gives for the
// worker's sample rate. nullptr and a one-line reason when the voice is not
// espeak-ng's, the worker cannot start or the sink cannot open.
std::unique_ptr<SpeechEngine> OpenWorkerEngine(const std::string& voice,
                                               const SinkOpener& open_sink, std::string& error);

// For a recording (recording.h): the answering engine started at once, and a speaker
// per usable core, each with a worker of its own started on its first text, its
// samples sent whole; the output opened at the worker's sample rate.
std::unique_ptr<SpeechEngine> OpenRecordingWorkers(const std::string& voice,
                                                   const SinkOpener& open_sink, std::string& error);

}  // namespace driver::worker
