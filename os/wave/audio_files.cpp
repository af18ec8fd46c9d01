// WAV reading and writing and the capture sources and playback sinks of the paced backend.
#include "os/wave/audio_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace os::audiofiles {
namespace {

constexpr uint64_t kMaxWavBytes = 512ull << 20;  // read_wav reads no larger file whole
constexpr double kPi = 3.14159265358979323846;

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The header every written file starts with; the samples follow it.
constexpr uint64_t kWavHeaderBytes = 44;
// A playback file is written in runs of this much sound (see SinkState::held).
constexpr size_t kSinkRunMs = 100;

void header(uint8_t* h, uint32_t rate, uint16_t channels, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, channels);
  put32(h + 24, rate);
  put32(h + 28, rate * channels * 2);
  put16(h + 32, static_cast<uint16_t>(channels * 2));
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data_bytes);
}

bool write_all(int fd, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes at a place in the file (the end of the data written so far), one call where it
// can; false on an error.
bool write_all_at(int fd, const void* data, size_t n, uint64_t at) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    at += static_cast<uint64_t>(w);
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Where a WAV file's samples lie: its 16-bit PCM data chunk, as checked by open_wav.
struct WavLayout {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint64_t offset = 0;  // of the first sample in the file
  uint64_t frames = 0;  // whole frames inside the file
};

// Frames a capture file is read ahead by: the file is read in steps of this many as it
// plays, never whole.
constexpr uint64_t kReadAheadFrames = 4096;

// Shared state of one capture path or generator within the process.
struct SourceState {
  std::mutex m;
  bool tone = false;
  double hz = 0;
  double phase = 0;        // tone: radians
  uint32_t file_rate = 0;  // file
  int fd = -1;             // file: kept open while the source lives
  WavLayout layout;
  uint64_t window_start = 0;   // file: the first frame of `window`
  std::vector<int16_t> window; // file: frames read ahead, mixed down to mono
  std::vector<int16_t> raw;    // file of several channels: the frames read ahead as they stand
  double pos = 0;          // file: position in file samples
  ~SourceState() {
    if (fd >= 0) ::close(fd);
  }
};

// One playback path within the process: the file of the take being written. Take 1 is the
// path itself, take n the path with "-n" before its extension.
struct SinkState {
  std::mutex m;
  std::string path;
  int fd = -1;
  // The file's first page mapped, where the header's sizes are kept current without a write
  // of their own; null where the file cannot be mapped (the header is written then).
  uint8_t* head = nullptr;
  uint32_t rate = 0;
  uint32_t data_bytes = 0;  // in the file
  // Samples played but not yet in the file, in order after `data_bytes`: the file is written
  // in runs of about kSinkRunMs rather than one write per buffer played. A run goes out once
  // it is full, when a device's playback goes idle (stalled, paused, reset or closed), when
  // a sink closes and before the take changes.
  std::vector<uint8_t> held;
  int take = 0;          // the take the file holds; 0 before the first
  bool ended = false;    // a stream of the take closed: the next sound begins the next take
  ~SinkState() {
    unmap();
    if (fd >= 0) ::close(fd);
  }
  // Bytes of a full run at the file's rate.
  size_t run_bytes() const { return std::max<size_t>(2, static_cast<size_t>(rate) * 2 * kSinkRunMs / 1000); }
  // Writes the held samples after the file's data and keeps the sizes current. A run that
  // cannot be written is dropped, as a single buffer's write was. Called with m held.
  void flush() {
    if (held.empty()) return;
    if (fd >= 0 && write_all_at(fd, held.data(), held.size(), kWavHeaderBytes + data_bytes)) {
      data_bytes += static_cast<uint32_t>(held.size());
      // The sizes are kept current, so the file is whole even if the process is killed.
      sizes();
    }
    held.clear();
  }
  void unmap() {
    if (head != nullptr) munmap(head, kWavHeaderBytes);
    head = nullptr;
  }
  // Writes the sizes of `data_bytes` into the header.
  bool sizes() {
    if (head != nullptr) {
      put32(head + 4, 36 + data_bytes);
      put32(head + 40, data_bytes);
      return true;
    }
    uint8_t h[kWavHeaderBytes];
    header(h, rate, 1, data_bytes);
    return pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  }
};

thread_local bool t_opening_sound = false;

// Starts take `s.take + 1` at `rate`: a new file, its header written. Called with s.m held.
bool begin_take(SinkState& s, uint32_t rate, std::string* error) {
  s.flush();  // what the take in progress still holds ends it
  const std::string name = take_path(s.path, s.take + 1);
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    return false;
  }
  uint8_t h[44];
  header(h, rate, 1, 0);
  if (!write_all(fd, h, sizeof h)) {
    if (error) *error = name + ": cannot write";
    ::close(fd);
    return false;
  }
  s.unmap();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  // The mapped header is the file's own page: what is stored there is in the file at once for
  // every reader, and stays when the process is killed.
  void* head = mmap(nullptr, kWavHeaderBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  s.head = head == MAP_FAILED ? nullptr : static_cast<uint8_t*>(head);
  s.rate = rate;
  s.data_bytes = 0;
  s.ended = false;
  ++s.take;
  return true;
}

// Never destroyed, like the device table: a device may still be opened by a sound or call
// thread while the program ends.
std::mutex& g_mutex = *new std::mutex;
std::map<std::string, std::shared_ptr<SourceState>>& g_sources = *new std::map<std::string, std::shared_ptr<SourceState>>;
std::map<std::string, std::shared_ptr<SinkState>>& g_sinks = *new std::map<std::string, std::shared_ptr<SinkState>>;

class Silence : public CaptureSource {
 public:
  void read(int16_t* out, uint32_t frames, uint16_t channels) override {
    std::memset(out, 0, static_cast<size_t>(frames) * channels * sizeof(int16_t));
  }
  void skip(uint32_t) override {}
};

class Shared : public CaptureSource {
 public:
  Shared(std::shared_ptr<SourceState> s, uint32_t rate) : s_(std::move(s)), rate_(rate) {}
  void read(int16_t* out, uint32_t frames, uint16_t channels) override {
    std::lock_guard<std::mutex> lock(s_->m);
    uint32_t i = copy_run(out, frames, channels);
    for (; i < frames; ++i) {
      const int16_t v = next();
      for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
  }
  void skip(uint32_t frames) override {
    std::lock_guard<std::mutex> lock(s_->m);
    for (uint32_t i = 0; i < frames; ++i) next();
  }
  bool position(uint64_t* frame, uint32_t* rate) const override {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->tone || s_->file_rate == 0) return false;
    *frame = static_cast<uint64_t>(s_->pos);
    *rate = s_->file_rate;
    return true;
  }

 private:
  // A file at the device's rate on a whole frame: its frames are copied from the frames read
  // ahead as they stand, as next() would give them one by one. The number of frames written.
  uint32_t copy_run(int16_t* out, uint32_t frames, uint16_t channels) {
    SourceState& st = *s_;
    if (st.tone || st.file_rate != rate_) return 0;
    uint32_t done = 0;
    while (done < frames) {
      const uint64_t i = static_cast<uint64_t>(st.pos);
      if (static_cast<double>(i) != st.pos || i >= st.layout.frames) break;
      frame(i);  // reads ahead when i lies outside the window
      const uint64_t in_window = st.window_start + st.window.size() - i;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames - done, in_window));
      const int16_t* from = st.window.data() + (i - st.window_start);
      if (channels == 1) {
        std::memcpy(out + done, from, n * sizeof(int16_t));
      } else {
        for (uint32_t k = 0; k < n; ++k)
          for (uint16_t c = 0; c < channels; ++c) out[(done + k) * channels + c] = from[k];
      }
      done += n;
      st.pos += n;
    }
    return done;
  }
  int16_t next() {
    if (s_->tone) {
      const double v = 16384.0 * std::sin(s_->phase);
      s_->phase = std::fmod(s_->phase + 2 * kPi * s_->hz / rate_, 2 * kPi);
      return static_cast<int16_t>(std::lround(v));
    }
    const uint64_t n = s_->layout.frames;
    const uint64_t i = static_cast<uint64_t>(s_->pos);
    int16_t v = 0;
    if (i < n) {
      if (s_->file_rate == rate_) {
        v = frame(i);
      } else {
        const double f = s_->pos - static_cast<double>(i);
        const double b = i + 1 < n ? frame(i + 1) : 0;
        v = static_cast<int16_t>(std::lround(frame(i) * (1 - f) + b * f));
      }
      // Past the end the file is silent.
      s_->pos += static_cast<double>(s_->file_rate) / rate_;
    }
    return v;
  }
  // File frame i (below the frame count) mixed down to mono, read ahead from the file when it
  // lies outside the frames read so far. A read that fails gives silence.
  int16_t frame(uint64_t i) {
    SourceState& st = *s_;
    if (i < st.window_start || i - st.window_start >= st.window.size()) {
      const uint16_t channels = st.layout.channels;
      const uint64_t count = std::min<uint64_t>(kReadAheadFrames, st.layout.frames - i);
      // A mono file's samples are read straight into the window; a file of more channels
      // into the source's scratch, mixed down from there.
      const size_t bytes = static_cast<size_t>(count) * channels * sizeof(int16_t);
      st.window.resize(static_cast<size_t>(count));
      uint8_t* to = reinterpret_cast<uint8_t*>(st.window.data());
      if (channels != 1) {
        st.raw.resize(static_cast<size_t>(count) * channels);
        to = reinterpret_cast<uint8_t*>(st.raw.data());
      }
      size_t got = 0;
      while (got < bytes) {
        const ssize_t r = pread(st.fd, to + got, bytes - got, static_cast<off_t>(st.layout.offset + i * channels * 2u + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      std::memset(to + got, 0, bytes - got);
      st.window_start = i;
      if (channels == 1) {
        // The file's little-endian samples as they stand where that is the machine's order.
        if constexpr (std::endian::native != std::endian::little) {
          for (int16_t& v : st.window) v = static_cast<int16_t>(get16(reinterpret_cast<const uint8_t*>(&v)));
        }
      } else {
        for (size_t k = 0; k < st.window.size(); ++k) {
          int sum = 0;
          for (uint16_t c = 0; c < channels; ++c) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&st.raw[k * channels + c]);
            sum += static_cast<int16_t>(get16(p));
          }
          st.window[k] = static_cast<int16_t>(sum / channels);
        }
      }
    }
    return st.window[static_cast<size_t>(i - st.window_start)];
  }
  std::shared_ptr<SourceState> s_;
  uint32_t rate_;
};

class FileSink : public PlaybackSink {
 public:
  FileSink(std::shared_ptr<SinkState> s, uint32_t rate, bool sound)
      : s_(std::move(s)), rate_(rate), sound_(sound) {}
  // A stream's close ends its take once it wrote sound; the sound player's do not, so its
  // ring-back and key tones go to the file of the call they belong to.
  ~FileSink() override {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->flush();
    if (sound_ || !wrote_) return;
    s_->ended = true;
  }
  void write(const uint8_t* data, uint32_t bytes, uint16_t channels) override {
    const uint32_t frames = bytes / (2u * (channels ? channels : 1));
    if (channels <= 1) {
      // Mono 16-bit PCM is the file's own form: taken as it is.
      append(data, frames);
      return;
    }
    std::vector<uint8_t> mono(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) std::memcpy(&mono[i * 2u], data + static_cast<size_t>(i) * channels * 2, 2);
    append(mono.data(), frames);
  }
  void silence(std::chrono::steady_clock::duration length, uint32_t rate) override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
    if (ns <= 0) return;
    const uint64_t frames = static_cast<uint64_t>(ns) * rate / 1000000000ull;
    const std::vector<uint8_t> zeros(static_cast<size_t>(std::min<uint64_t>(frames, rate * 60ull)) * 2, 0);
    append(zeros.data(), static_cast<uint32_t>(zeros.size() / 2));
  }
  bool position(uint64_t* frame, uint32_t* rate) const override {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->fd < 0) return false;
    *frame = (s_->data_bytes + s_->held.size()) / 2;
    *rate = s_->rate;
    return true;
  }
  void flush() override {
    std::lock_guard<std::mutex> lock(s_->m);
    s_->flush();
  }

 private:
  // Appends `frames` samples of 16-bit little-endian mono PCM at the sink's rate.
  void append(const uint8_t* in, uint32_t frames) {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->fd < 0 || frames == 0) return;
    if (s_->ended && !begin_take(*s_, rate_, nullptr)) return;
    wrote_ = true;
    const uint8_t* out = in;
    size_t n = frames;
    std::vector<uint8_t> converted;
    if (s_->rate != rate_) {
      // The file took the rate of its first stream; later streams are resampled to it.
      auto sample = [&](size_t k) { return static_cast<int16_t>(get16(in + 2 * k)); };
      n = static_cast<size_t>(static_cast<uint64_t>(frames) * s_->rate / rate_);
      converted.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        const double p = static_cast<double>(i) * rate_ / s_->rate;
        const size_t k = static_cast<size_t>(p);
        const double f = p - static_cast<double>(k);
        const double b = k + 1 < frames ? sample(k + 1) : sample(k);
        put16(&converted[2 * i], static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample(k) * (1 - f) + b * f))));
      }
      out = converted.data();
    }
    const uint64_t bytes = static_cast<uint64_t>(n) * 2;
    // A WAV file cannot hold more.
    if (s_->data_bytes + s_->held.size() + bytes > 0xFFFFFFF0ull - 36) return;
    s_->held.insert(s_->held.end(), out, out + bytes);
    if (s_->held.size() >= s_->run_bytes()) s_->flush();
  }
  std::shared_ptr<SinkState> s_;
  uint32_t rate_;
  bool sound_;
  bool wrote_ = false;
};

}  // namespace

namespace {

// Opens a RIFF/WAVE file of 16-bit PCM and finds its data chunk without reading the samples:
// every size in the file is checked against the file itself. The descriptor (open for
// reading) is returned in *fd; -1 with a message in `error` for anything else.
bool open_wav(const std::string& path, int* fd_out, WavLayout* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  *fd_out = -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  // Reads exactly n bytes at `at`, or fails.
  auto read_at = [&](uint64_t at, uint8_t* to, size_t n) {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = pread(fd, to + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  };
  auto refuse = [&](const std::string& why) {
    ::close(fd);
    return fail(why);
  };
  uint8_t head[12];
  if (file_size < 12 || !read_at(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return refuse("not a RIFF/WAVE file");
  bool have_fmt = false;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t pos = 12;
  // Each chunk moves on by at least eight bytes, so the walk ends within the file.
  while (pos + 8 <= file_size) {
    uint8_t chunk[8];
    if (!read_at(pos, chunk, sizeof chunk)) return refuse("cannot read");
    const uint32_t size = get32(chunk + 4);
    const uint64_t body = pos + 8;
    const uint64_t avail = file_size - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > avail) return refuse("bad format chunk");
      uint8_t f[40] = {};
      if (!read_at(body, f, std::min<size_t>(size, sizeof f))) return refuse("cannot read");
      tag = get16(f);
      channels = get16(f + 2);
      rate = get32(f + 4);
      bits = get16(f + 14);
      if (tag == 0xFFFE) {
        // Extensible: the sub-format GUID starts with the real format tag.
        if (size < 40) return refuse("bad extensible format chunk");
        tag = get16(f + 24);
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return refuse("data before format");
      if (tag != 1 || bits != 16) return refuse("only 16-bit PCM is read");
      if (channels < 1 || channels > 8 || rate < 1000 || rate > 192000)
        return refuse("unsupported channel count or rate");
      // A data size past the end (streams written without a final size) takes what is there.
      const uint64_t bytes = std::min<uint64_t>(size, avail);
      out->rate = rate;
      out->channels = channels;
      out->offset = body;
      out->frames = bytes / (2u * channels);
      *fd_out = fd;
      return true;
    }
    if (size > avail) break;
    pos = body + size + (size & 1);
  }
  return refuse(have_fmt ? "no data chunk" : "no format chunk");
}

}  // namespace

bool read_wav(const std::string& path, WavData* out, std::string* error) {
  int fd = -1;
  WavLayout layout;
  if (!open_wav(path, &fd, &layout, error)) return false;
  const uint64_t bytes = layout.frames * layout.channels * 2u;
  if (layout.offset + bytes > kMaxWavBytes) {
    ::close(fd);
    if (error) *error = path + ": file too large";
    return false;
  }
  std::vector<uint8_t> b(static_cast<size_t>(bytes));
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t r = pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(layout.offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got < b.size()) {
    if (error) *error = path + ": cannot read";
    return false;
  }
  out->rate = layout.rate;
  out->channels = layout.channels;
  out->samples.resize(b.size() / 2);
  for (size_t i = 0; i < out->samples.size(); ++i) out->samples[i] = static_cast<int16_t>(get16(&b[2 * i]));
  return true;
}

bool write_wav(const std::string& path, const WavData& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  uint8_t h[44];
  const uint64_t bytes = data.samples.size() * 2;
  if (bytes > 0xFFFFFFF0ull - 36) {
    ::close(fd);
    return false;
  }
  header(h, data.rate, data.channels ? data.channels : 1, static_cast<uint32_t>(bytes));
  bool ok = write_all(fd, h, sizeof h) && write_all(fd, data.samples.data(), bytes);
  ok = (::close(fd) == 0) && ok;
  return ok;
}

std::unique_ptr<CaptureSource> CaptureSource::open(const std::string& source, uint32_t rate,
                                                   std::string* error) {
  if (source.empty()) return std::make_unique<Silence>();
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_sources.find(source);
  if (it != g_sources.end()) return std::make_unique<Shared>(it->second, rate);
  auto s = std::make_shared<SourceState>();
  if (source.rfind("tone:", 0) == 0) {
    char* end = nullptr;
    const double hz = std::strtod(source.c_str() + 5, &end);
    if (end == source.c_str() + 5 || *end != 0 || !(hz > 0) || hz >= 24000) {
      if (error) *error = "bad tone \"" + source + "\" (tone:HZ, 0 < HZ < 24000)";
      return nullptr;
    }
    s->tone = true;
    s->hz = hz;
  } else {
    // The file stays open and is read as it plays (read ahead a few thousand frames at a
    // time), so a long capture file costs no more memory than a short one.
    if (!open_wav(source, &s->fd, &s->layout, error)) return nullptr;
    s->file_rate = s->layout.rate;
  }
  g_sources.emplace(source, s);
  return std::make_unique<Shared>(s, rate);
}

namespace {

// At the program's end the files get what they still hold back, as they would at the close
// of their devices. A sink busy on another thread at that moment is passed over rather than
// waited for.
void flush_at_exit() {
  std::unique_lock<std::mutex> lock(g_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  for (auto& kv : g_sinks) {
    std::unique_lock<std::mutex> l(kv.second->m, std::try_to_lock);
    if (l.owns_lock()) kv.second->flush();
  }
}

}  // namespace

std::unique_ptr<PlaybackSink> PlaybackSink::open(const std::string& path, uint32_t rate,
                                                 std::string* error) {
  static const bool registered = std::atexit(flush_at_exit) == 0;
  (void)registered;
  std::lock_guard<std::mutex> lock(g_mutex);
  const bool sound = t_opening_sound;
  auto it = g_sinks.find(path);
  if (it != g_sinks.end()) {
    std::lock_guard<std::mutex> l(it->second->m);
    // A stream opened after the previous take ended begins the next file at once.
    if (it->second->ended && !begin_take(*it->second, rate, error)) return nullptr;
    return std::make_unique<FileSink>(it->second, rate, sound);
  }
  auto s = std::make_shared<SinkState>();
  s->path = path;
  if (!begin_take(*s, rate, error)) return nullptr;
  g_sinks.emplace(path, s);
  return std::make_unique<FileSink>(s, rate, sound);
}

std::string take_path(const std::string& path, int take) {
  if (take <= 1) return path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string number = "-" + std::to_string(take);
  return has_ext ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

SoundOpen::SoundOpen() { t_opening_sound = true; }
SoundOpen::~SoundOpen() { t_opening_sound = false; }

void forget_all() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sources.clear();
  for (auto& kv : g_sinks) {
    std::lock_guard<std::mutex> l(kv.second->m);
    kv.second->flush();
    if (kv.second->fd >= 0) ::close(kv.second->fd);
    kv.second->fd = -1;
  }
  g_sinks.clear();
}

}  // namespace os::audiofiles
