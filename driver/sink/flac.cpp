// The FLAC writer of --output FILE.flac: a stream of variable block size, so that
// every text ends with a frame of its own and the file is whole after every text,
// as a WAV file is (libFLAC holds a partial block until the stream is finished).
// The STREAMINFO block is rewritten with the total so far when asked (and at the
// end), which makes the file whole up to the last frame. Each frame is coded as
// flac codes it at its fast settings, with finer partitions: the fixed predictor
// (order 0 to 4) whose residuals sum least, and the Rice partition order (up to 8)
// and parameters of the least size; a constant or verbatim frame where that is
// smaller. The MD5 signature is left zero ("not computed"), as the format allows.
#include "driver/sink/flac.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/sink/output_file.h"

namespace driver {
namespace {

constexpr size_t kBlockSize = 4096;
// libFLAC takes no shorter frame but the stream's last.
constexpr size_t kMinBlock = 16;
constexpr size_t kStreamInfoOffset = 8;  // after "fLaC" and the block header

// Bits written most significant first, up to 32 at a time, into whole words.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t pending = 0;  // fewer than 32 bits between calls, not yet in bytes
  int pendingBits = 0;

  void Put(uint64_t value, int bits) {
    while (bits > 32) {
      bits -= 32;
      PutFew(value >> bits, 32);
    }
    PutFew(value, bits);
  }
  // The low `bits` (at most 32) of value.
  void PutFew(uint64_t value, int bits) {
    pending = (pending << bits) | (value & ((uint64_t{1} << bits) - 1));
    pendingBits += bits;
    if (pendingBits < 32) return;
    pendingBits -= 32;
    const auto word = static_cast<uint32_t>(pending >> pendingBits);
    const uint8_t out[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8),
                            uint8_t(word)};
    bytes.insert(bytes.end(), out, out + 4);
    pending &= (uint64_t{1} << pendingBits) - 1;
  }
  void Unary(uint64_t zeros) {
    for (; zeros >= 32; zeros -= 32) PutFew(0, 32);
    PutFew(1, static_cast<int>(zeros) + 1);
  }
  // A value's Rice code: its high part in unary, then its low `rice` bits.
  void Rice(uint32_t value, int rice) {
    const uint32_t high = value >> rice;
    const uint32_t low = value & ((1u << rice) - 1);
    if (high + 1 + uint32_t(rice) <= 32) {
      PutFew((uint64_t{1} << rice) | low, static_cast<int>(high) + 1 + rice);
      return;
    }
    Unary(high);
    if (rice > 0) PutFew(low, rice);
  }
  // Pads to a byte and moves every whole byte into `bytes`.
  void AlignToByte() {
    if (pendingBits % 8 != 0) PutFew(0, 8 - pendingBits % 8);
    for (; pendingBits > 0; pendingBits -= 8)
      bytes.push_back(static_cast<uint8_t>(pending >> (pendingBits - 8)));
    pending = 0;
  }
};

uint8_t Crc8(const uint8_t* data, size_t size) {
  uint8_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// FLAC's CRC-16 (polynomial 0x8005), four bytes at a time: table k holds what a
// byte does to the CRC with k bytes after it.
constexpr std::array<std::array<uint16_t, 256>, 4> kCrc16Tables = [] {
  std::array<std::array<uint16_t, 256>, 4> tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<uint16_t>(byte << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    tables[0][byte] = crc;
  }
  for (size_t k = 1; k < 4; ++k)
    for (unsigned byte = 0; byte < 256; ++byte) {
      const uint16_t before = tables[k - 1][byte];
      tables[k][byte] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  return tables;
}();

uint16_t Crc16(const uint8_t* data, size_t size) {
  const auto& t = kCrc16Tables;
  uint16_t crc = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4)
    crc = static_cast<uint16_t>(t[3][(crc >> 8) ^ data[i]] ^ t[2][(crc & 0xFF) ^ data[i + 1]] ^
                                t[1][data[i + 2]] ^ t[0][data[i + 3]]);
  for (; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
  return crc;
}

// The frame header's sample number: UTF-8's coding, extended to 36 bits.
void PutCodedNumber(BitWriter& w, uint64_t n) {
  if (n < 0x80) {
    w.Put(n, 8);
    return;
  }
  int bytes = 2;
  while (bytes < 7 && n >= (uint64_t{1} << (5 * bytes + 1))) ++bytes;
  const int first_bits = 7 - bytes;
  w.Put(((1u << bytes) - 1) << 1, bytes + 1);  // as many ones as bytes, then a zero
  w.Put(n >> (6 * (bytes - 1)), first_bits);
  for (int i = bytes - 2; i >= 0; --i) w.Put(0x80 | ((n >> (6 * i)) & 0x3F), 8);
}

uint32_t Folded(int32_t e) { return e >= 0 ? uint32_t(e) << 1 : (uint32_t(-(e + 1)) << 1) | 1; }

constexpr int kMaxOrder = 4;  // FLAC's fixed predictors: order 0 to 4
constexpr int kMaxRice = 14;  // 15 is the escape code of 4-bit parameters
constexpr int kMaxPartitionOrder = 8;

// Rice coding of a subframe's residuals in 2^order partitions, a parameter each.
struct Partitioning {
  int order = 0;
  std::vector<int> rice;
  uint64_t bits = UINT64_MAX;  // the residual's coded size, headers included
};

// The parameter a partition takes: the one near log2 of its mean whose estimated
// size (each value's k low bits, its stop bit and sum >> k in unary) is least.
int RiceFor(uint64_t sum, size_t count, uint64_t& bits) {
  int k = 0;
  while (k < kMaxRice && count > 0 && (uint64_t(count) << (k + 1)) <= sum) ++k;
  const auto estimate = [&](int r) { return count * uint64_t(r + 1) + (sum >> r); };
  bits = estimate(k);
  if (k > 0 && estimate(k - 1) < bits) bits = estimate(--k);
  return k;
}

// The partition order (0 to 8, as far as the block divides) and parameters of the
// least estimated size: the sums of the finest partitions, merged pairwise for each
// coarser order; then each partition's parameter made exact among its neighbours.
// The first partition leaves out the `warmup` samples.
Partitioning ChoosePartitions(std::span<const uint32_t> folded, size_t block_size, size_t warmup) {
  int finest = 0;
  while (finest < kMaxPartitionOrder && block_size % (size_t{2} << finest) == 0 &&
         (block_size >> (finest + 1)) > warmup)
    ++finest;
  const size_t parts = size_t{1} << finest;
  const size_t part_size = block_size >> finest;
  std::vector<uint64_t> sums(parts, 0);
  std::vector<size_t> counts(parts, part_size);
  counts[0] -= warmup;
  for (size_t j = 0, at = 0; j < parts; ++j) {
    uint64_t sum = 0;
    for (const size_t end = at + counts[j]; at < end; ++at) sum += folded[at];
    sums[j] = sum;
  }
  Partitioning best;
  for (int order = finest;; --order) {
    Partitioning p;
    p.order = order;
    p.bits = 2 + 4;  // the coding method and the partition order
    for (size_t j = 0; j < sums.size(); ++j) {
      uint64_t bits = 0;
      p.rice.push_back(RiceFor(sums[j], counts[j], bits));
      p.bits += 4 + bits;
    }
    if (p.bits < best.bits) best = std::move(p);
    if (order == 0) break;
    for (size_t j = 0; j < sums.size() / 2; ++j) {
      sums[j] = sums[2 * j] + sums[2 * j + 1];
      counts[j] = counts[2 * j] + counts[2 * j + 1];
    }
    sums.resize(sums.size() / 2);
    counts.resize(counts.size() / 2);
  }
  const size_t chosen_size = block_size >> best.order;
  best.bits = 6;
  for (size_t j = 0, at = 0; j < best.rice.size(); ++j) {
    const size_t count = chosen_size - (j == 0 ? warmup : 0);
    const int k = std::max(1, best.rice[j]);
    uint64_t below = 0, at_k = 0, above = 0;  // sum >> (k - 1), >> k, >> (k + 1)
    for (const size_t end = at + count; at < end; ++at) {
      const uint32_t u = folded[at];
      below += u >> (k - 1);
      at_k += u >> k;
      above += u >> (k + 1);
    }
    const uint64_t sizes[3] = {count * uint64_t(k) + below, count * uint64_t(k + 1) + at_k,
                               count * uint64_t(k + 2) + above};
    const int pick = int(std::min_element(sizes, sizes + (k < kMaxRice ? 3 : 2)) - sizes);
    best.rice[j] = k - 1 + pick;
    best.bits += 4 + sizes[pick];
  }
  return best;
}

// One frame of one channel: CONSTANT when every sample is the same, else the FIXED
// predictor whose residuals sum least (as libFLAC chooses it) with its partitioned
// Rice coding, or VERBATIM when that is no smaller.
void PutSubframe(BitWriter& w, std::span<const int16_t> block) {
  const size_t n = block.size();
  if (std::all_of(block.begin(), block.end(), [&](int16_t s) { return s == block[0]; })) {
    w.Put(0, 8);  // CONSTANT
    w.Put(static_cast<uint16_t>(block[0]), 16);
    return;
  }
  // Each order's residual is the difference of the order below it: the sums of
  // their magnitudes in one pass, from the fifth sample on, as libFLAC compares them.
  // A frame too short for that (the stream's last) is written verbatim.
  if (n <= kMaxOrder) {
    w.Put(0x02, 8);  // VERBATIM
    for (int16_t s : block) w.Put(static_cast<uint16_t>(s), 16);
    return;
  }
  constexpr size_t max_order = kMaxOrder;
  uint64_t sums[kMaxOrder + 1] = {};
  int32_t p0 = 0, p1 = 0, p2 = 0, p3 = 0;  // each order's residual at the sample before
  for (size_t i = 0; i < n; ++i) {
    const int32_t e0 = block[i], e1 = e0 - p0, e2 = e1 - p1, e3 = e2 - p2, e4 = e3 - p3;
    p0 = e0, p1 = e1, p2 = e2, p3 = e3;
    if (i < kMaxOrder) continue;
    sums[0] += uint32_t(std::abs(e0));
    sums[1] += uint32_t(std::abs(e1));
    sums[2] += uint32_t(std::abs(e2));
    sums[3] += uint32_t(std::abs(e3));
    sums[4] += uint32_t(std::abs(e4));
  }
  const size_t order = size_t(std::min_element(sums, sums + max_order + 1) - sums);
  std::vector<uint32_t> folded(n - order);
  std::vector<int32_t> e(block.begin(), block.end());
  for (size_t o = 0; o < order; ++o)  // in place, from the end: e[i] - e[i - 1]
    for (size_t i = n - 1; i > o; --i) e[i] -= e[i - 1];
  for (size_t i = order; i < n; ++i) folded[i - order] = Folded(e[i]);
  const Partitioning p = ChoosePartitions(folded, n, order);
  if (16 * order + p.bits >= 16 * n) {
    w.Put(0x02, 8);  // VERBATIM
    for (int16_t s : block) w.Put(static_cast<uint16_t>(s), 16);
    return;
  }
  w.Put(0x10 | (order << 1), 8);  // FIXED, of that order, no wasted bits
  for (size_t i = 0; i < order; ++i) w.Put(static_cast<uint16_t>(block[i]), 16);
  w.Put(0, 2);  // Rice coding, 4-bit parameters
  w.Put(static_cast<uint64_t>(p.order), 4);
  const size_t part_size = n >> p.order;
  for (size_t j = 0, at = 0; j < p.rice.size(); ++j) {
    const size_t count = part_size - (j == 0 ? order : 0);
    w.Put(static_cast<uint64_t>(p.rice[j]), 4);
    for (const size_t end = at + count; at < end; ++at) w.Rice(folded[at], p.rice[j]);
  }
}

std::vector<uint8_t> EncodeFrame(std::span<const int16_t> block, uint64_t first_sample) {
  BitWriter w;
  w.bytes.reserve(2 * block.size() + 32);  // no more than the samples unpacked
  w.Put(0xFFF9, 16);                       // sync, variable block size
  w.Put(7, 4);                             // block size - 1 in 16 bits after the header
  w.Put(0, 4);                             // sample rate: STREAMINFO's
  w.Put(0, 4);                             // mono
  w.Put(4, 3);                             // 16 bits a sample
  w.Put(0, 1);
  PutCodedNumber(w, first_sample);
  w.Put(block.size() - 1, 16);
  w.AlignToByte();  // a whole number of bytes already: into `bytes` for the CRC
  w.bytes.push_back(Crc8(w.bytes.data(), w.bytes.size()));
  PutSubframe(w, block);
  w.AlignToByte();
  const uint16_t crc = Crc16(w.bytes.data(), w.bytes.size());
  w.Put(crc, 16);
  w.AlignToByte();
  return w.bytes;
}

bool FinishFrames(FlacWriter& writer, size_t least);
bool WriteFrameOf(FlacWriter& writer, std::span<const int16_t> block);

bool WriteAt(int fd, const std::vector<uint8_t>& bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool OpenFlacWriter(FlacWriter& writer, const std::string& path, int sample_rate) {
  writer.fd = OpenOutputFile(path, true, writer.error);
  if (writer.fd < 0) return false;
  writer.sampleRate = sample_rate;
  writer.end = 0;
  writer.totalSamples = 0;
  writer.minBlock = 0xFFFF;
  writer.maxBlock = 0;
  return WriteFlacStreamInfo(writer);
}

bool WriteFlacSamples(FlacWriter& writer, std::span<const int16_t> samples) {
  writer.pending.insert(writer.pending.end(), samples.begin(), samples.end());
  // A frame of at least kMinBlock samples stays pending for the end of the text.
  size_t framed = 0;
  bool written = true;
  while (written && writer.pending.size() - framed >= kBlockSize + kMinBlock) {
    written =
        WriteFrameOf(writer, std::span<const int16_t>(writer.pending).subspan(framed, kBlockSize));
    if (written) framed += kBlockSize;
  }
  writer.pending.erase(writer.pending.begin(), writer.pending.begin() + long(framed));
  return written;
}

namespace {

// The frame of these samples, at the file's end.
bool WriteFrameOf(FlacWriter& writer, std::span<const int16_t> block) {
  const std::vector<uint8_t> frame = EncodeFrame(block, writer.totalSamples);
  if (!WriteAt(writer.fd, frame, writer.end)) {
    writer.error = std::strerror(errno != 0 ? errno : ENOSPC);
    return false;
  }
  writer.end += off_t(frame.size());
  writer.totalSamples += block.size();
  writer.minBlock = std::min<uint32_t>(writer.minBlock, uint32_t(block.size()));
  writer.maxBlock = std::max<uint32_t>(writer.maxBlock, uint32_t(block.size()));
  return true;
}

}  // namespace

bool WriteFlacFrame(FlacWriter& writer, size_t samples) {
  if (!WriteFrameOf(writer, std::span<const int16_t>(writer.pending.data(), samples))) return false;
  writer.pending.erase(writer.pending.begin(), writer.pending.begin() + long(samples));
  return true;
}

bool EndFlacFrame(FlacWriter& writer) { return FinishFrames(writer, kMinBlock); }

void CloseFlacWriter(FlacWriter& writer) {
  if (writer.fd < 0) return;
  FinishFrames(writer, 1) && WriteFlacStreamInfo(writer);
  close(writer.fd);
  writer.fd = -1;
}

namespace {

// The pending samples as one frame, when there are at least `least` of them.
bool FinishFrames(FlacWriter& writer, size_t least) {
  return writer.pending.size() < least || WriteFlacFrame(writer, writer.pending.size());
}

}  // namespace

bool WriteFlacStreamInfo(FlacWriter& writer) {
  BitWriter w;
  if (writer.end == 0) {
    w.Put(0x664C6143, 32);  // "fLaC"
    w.Put(0x80, 8);         // the last metadata block: STREAMINFO
    w.Put(34, 24);
  }
  const uint32_t min_block =
      writer.totalSamples == 0 ? kMinBlock : std::max<uint32_t>(kMinBlock, writer.minBlock);
  const uint32_t max_block = std::max<uint32_t>(min_block, writer.maxBlock);
  w.Put(min_block, 16);
  w.Put(max_block, 16);
  w.Put(0, 24);  // frame sizes not known
  w.Put(0, 24);
  w.Put(static_cast<uint64_t>(writer.sampleRate), 20);
  w.Put(0, 3);   // one channel
  w.Put(15, 5);  // 16 bits
  w.Put(writer.totalSamples, 36);
  w.Put(0, 64);  // no MD5 signature
  w.Put(0, 64);
  w.AlignToByte();
  if (writer.end == 0) {
    if (!WriteAt(writer.fd, w.bytes, 0)) {
      writer.error = std::strerror(errno != 0 ? errno : ENOSPC);
      return false;
    }
    writer.end = off_t(w.bytes.size());
    return true;
  }
  if (!WriteAt(writer.fd, w.bytes, off_t(kStreamInfoOffset))) {
    writer.error = std::strerror(errno != 0 ? errno : ENOSPC);
    return false;
  }
  return true;
}

}  // namespace driver
