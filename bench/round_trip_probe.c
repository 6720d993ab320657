/* The measuring side of round_trip_check.sh, with nothing of the tree's code (the
 * messages as the driver's manual lays them out):
 * - round_trip_probe SOCKET N: a reader of its own that times N far calls with code 7
 *   to the driver at SOCKET beside N bare round trips of a message of the same size
 *   to an echoing child over a socket pair of the same kind; prints the microseconds
 *   of a bare round trip and of a far call, each the mean over N;
 * - round_trip_probe --serve DIR: a bare driver at DIR/socket for talkron, which
 *   answers every call at once and does nothing else (its block made once), until
 *   killed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kPresence = 1, kFarCall = 2, kMultiplex = 3, kSignOfLife = 6 };

struct Header {
  uint32_t magic; /* "SBTK" */
  uint16_t version;
  uint16_t kind;
};

struct FarCall {
  struct Header header;
  uint8_t al;
  uint8_t reserved[3];
};

struct PresenceAnswer {
  struct Header header;
  uint16_t ax, es, bx, blockSegment;
  uint32_t blockSize;
};

struct WordAnswer {
  struct Header header;
  uint16_t ax;
  uint16_t reserved;
};

static struct Header HeaderOf(uint16_t kind) {
  struct Header h = {0x4B544253, 1, kind};
  return h;
}

static double Seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

static double BareRoundTrip(long n) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) Fail("socketpair");
  pid_t echo = fork();
  if (echo == 0) {
    char buffer[2048];
    close(pair[0]);
    for (;;) {
      ssize_t got = recv(pair[1], buffer, sizeof buffer, 0);
      if (got <= 0 || send(pair[1], buffer, (size_t)got, MSG_NOSIGNAL) != got) _exit(0);
    }
  }
  close(pair[1]);
  struct FarCall call = {HeaderOf(kFarCall), 7, {0}};
  char answer[2048];
  double start = Seconds();
  for (long i = 0; i < n; ++i)
    if (send(pair[0], &call, sizeof call, MSG_NOSIGNAL) != sizeof call ||
        recv(pair[0], answer, sizeof answer, 0) <= 0)
      Fail("echo");
  double took = Seconds() - start;
  close(pair[0]);
  waitpid(echo, NULL, 0);
  return took / (double)n;
}

/* The presence call: the block's memfd comes with the answer; the data area lies
 * after the information block that ES:BX points at. */
static uint8_t* Present(int fd) {
  struct Header request = HeaderOf(kPresence);
  if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) Fail("presence");
  struct PresenceAnswer answer;
  struct iovec part = {&answer, sizeof answer};
  char control[CMSG_SPACE(sizeof(int))];
  struct msghdr msg = {0};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (recvmsg(fd, &msg, 0) != sizeof answer || answer.ax != 0) Fail("presence answer");
  struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) Fail("presence: no block");
  int block_fd;
  memcpy(&block_fd, CMSG_DATA(c), sizeof block_fd);
  uint8_t* block = mmap(NULL, answer.blockSize, PROT_READ | PROT_WRITE, MAP_SHARED, block_fd, 0);
  if (block == MAP_FAILED) Fail("mmap");
  uint32_t info = (uint32_t)answer.es * 16 + answer.bx - (uint32_t)answer.blockSegment * 16;
  return block + info + 0x20;
}

static double FarCalls(const char* socket_path, long n) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) Fail("connect");
  uint8_t* data = Present(fd);
  const char text[] = "This is line 42 of the text.";
  struct FarCall call = {HeaderOf(kFarCall), 7, {0}};
  char answer[2048];
  double start = Seconds();
  for (long i = 0; i < n; ++i) {
    data[0] = sizeof text - 1; /* the first text buffer: its length, its characters */
    memcpy(data + 1, text, sizeof text - 1);
    if (send(fd, &call, sizeof call, MSG_NOSIGNAL) != sizeof call) Fail("far call");
    for (;;) { /* signs of life may come before the answer */
      ssize_t got = recv(fd, answer, sizeof answer, 0);
      if (got < (ssize_t)sizeof(struct Header)) Fail("far call answer");
      if (((struct Header*)answer)->kind != kSignOfLife) break;
    }
  }
  double took = Seconds() - start;
  close(fd);
  return took / (double)n;
}

/* A block laid out as sbtalker's: at D000:0000, 4 KiB, sealed against shrinking, the
 * information block at offset 100h naming the entry point D000:0000. */
static int MakeBlock(void) {
  int fd = memfd_create("bare-block", MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, 0x1000) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    Fail("memfd");
  const uint8_t info[10] = {'S', 'B', 'T', 'K', 0x00, 0x00, 0x00, 0xD0, 0x00, 0x01};
  if (pwrite(fd, info, sizeof info, 0x100) != sizeof info) Fail("block");
  return fd;
}

static void Serve(int conn, int block_fd) {
  char request[2048];
  for (;;) {
    ssize_t got = recv(conn, request, sizeof request, 0);
    if (got < (ssize_t)sizeof(struct Header)) return;
    uint16_t kind = ((struct Header*)request)->kind;
    if (kind == kPresence) {
      struct PresenceAnswer answer = {HeaderOf(kPresence), 0, 0xD000, 0x100, 0xD000, 0x1000};
      struct iovec part = {&answer, sizeof answer};
      char control[CMSG_SPACE(sizeof(int))] = {0};
      struct msghdr msg = {0};
      msg.msg_iov = &part;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &block_fd, sizeof block_fd);
      if (sendmsg(conn, &msg, MSG_NOSIGNAL) != sizeof answer) return;
      continue;
    }
    struct WordAnswer answer = {HeaderOf(kind), 0, 0};
    if (kind == kMultiplex) answer.ax = 0x0100; /* the version */
    if (send(conn, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) return;
  }
}

static void BareDriver(const char* dir) {
  char path[sizeof(((struct sockaddr_un*)0)->sun_path)];
  if (snprintf(path, sizeof path, "%s/socket", dir) >= (int)sizeof path) Fail("path");
  mkdir(dir, 0700);
  unlink(path);
  int listen_fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  memcpy(address.sun_path, path, sizeof path);
  if (listen_fd < 0 || bind(listen_fd, (struct sockaddr*)&address, sizeof address) != 0 ||
      listen(listen_fd, 8) != 0)
    Fail("listen");
  int block_fd = MakeBlock();
  for (;;) {
    int conn = accept(listen_fd, NULL, NULL);
    if (conn < 0) Fail("accept");
    Serve(conn, block_fd);
    close(conn);
  }
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--serve") == 0) BareDriver(argv[2]);
  if (argc != 3) {
    fprintf(stderr, "usage: round_trip_probe SOCKET N | round_trip_probe --serve DIR\n");
    return 2;
  }
  long n = atol(argv[2]);
  double bare = BareRoundTrip(n);
  double call = FarCalls(argv[1], n);
  printf("%.3f %.3f\n", bare * 1e6, call * 1e6);
  return 0;
}
