// tone: plays a 1 kHz tone (48 kHz, 16-bit, stereo) into an ALSA card with
// plain ALSA calls, and checks the tones a recording holds, for the
// scenarios that carry audio.
//
//   tone play hw:CARD,DEVICE SECONDS
//       plays SECONDS of the tone between two quarter seconds of silence,
//       then prints "played FRAMES frames xruns N" (the tone's frames)
//   tone check FILE.wav NAME SECONDS [NAME SECONDS]...
//       what each tone in a 16-bit stereo WAV file looked like (see Analysis
//       below), one line "audio NAME length L s freq F Hz dropouts D
//       glitches G" for each NAME in turn; fails unless there is
//       one tone for each NAME, as long as its SECONDS within 0.5 %, at 1 kHz
//       within 5 Hz, without dropouts or glitches ("cut" for SECONDS: a tone
//       cut short on purpose, whose frequency alone counts)
//
// The machine has no ALSA configuration files, so the card is opened through
// a configuration built here ("type hw") rather than by name lookup.
#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr double kFrequency = 1000.0;
constexpr double kAmplitude = 16000.0;
// A sample this close to zero counts as silence.
constexpr int kSilenceLevel = 256;
// Silence inside the tone longer than this is a dropout (the tone itself is
// near zero for a few samples at each zero crossing only).
constexpr std::size_t kDropoutFrames = kRate / 1000 * 2;
constexpr snd_pcm_uframes_t kPeriodFrames = kRate / 100;
// The silence played before and after each tone, and the shortest silence
// that separates two tones in a recording of several.
constexpr std::size_t kQuietFrames = kRate / 4;
constexpr std::size_t kGapFrames = kRate / 5;
// How far a tone's length and frequency may be off.
constexpr double kLengthTolerance = 0.005;
constexpr double kFrequencyTolerance = 5;
constexpr const char* kCut = "cut";

[[noreturn]] void failAlsa(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + snd_strerror(error));
}

// Opens "hw:CARD,DEVICE" for playback with a configuration of its own.
snd_pcm_t* openPlayback(const std::string& name) {
  unsigned card = 0, device = 0;
  if (std::sscanf(name.c_str(), "hw:%u,%u", &card, &device) != 2)
    throw std::runtime_error("not a device of the form hw:CARD,DEVICE: " + name);
  const std::string text = "pcm.tone { type hw card " + std::to_string(card) + " device " +
                           std::to_string(device) + " }\n";
  snd_config_t* config = nullptr;
  snd_input_t* input = nullptr;
  int error = snd_config_top(&config);
  if (error < 0) failAlsa("snd_config_top", error);
  error = snd_input_buffer_open(&input, text.c_str(), static_cast<ssize_t>(text.size()));
  if (error < 0) failAlsa("snd_input_buffer_open", error);
  error = snd_config_load(config, input);
  snd_input_close(input);
  if (error < 0) failAlsa("snd_config_load", error);
  snd_pcm_t* pcm = nullptr;
  error = snd_pcm_open_lconf(&pcm, "tone", SND_PCM_STREAM_PLAYBACK, 0, config);
  snd_config_delete(config);
  if (error < 0) failAlsa("cannot open " + name, error);

  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  snd_pcm_hw_params_any(pcm, params);
  unsigned rate = kRate;
  // Half a second of buffer: ALSA gives up on a card whose position stands
  // still for 1.1 buffers (100 ms at least), and a hop through the network
  // may hold the stream up for longer than a short buffer lasts.
  snd_pcm_uframes_t period = kPeriodFrames, buffer = kPeriodFrames * 50;
  if ((error = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (error = snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (error = snd_pcm_hw_params_set_channels(pcm, params, kChannels)) < 0 ||
      (error = snd_pcm_hw_params_set_rate(pcm, params, rate, 0)) < 0 ||
      (error = snd_pcm_hw_params_set_period_size_near(pcm, params, &period, nullptr)) < 0 ||
      (error = snd_pcm_hw_params_set_buffer_size_near(pcm, params, &buffer)) < 0 ||
      (error = snd_pcm_hw_params(pcm, params)) < 0)
    failAlsa("cannot set 48 kHz 16-bit stereo on " + name, error);
  return pcm;
}

// What the tone looked like in a recording: its length from the first to
// the last sound, its frequency from the rising zero crossings, the
// dropouts (silence inside it) and the glitches (a wave period that is not
// 48 samples long where no silence explains it: samples lost or doubled).
struct Analysis {
  double seconds = 0, frequency = 0;
  unsigned dropouts = 0, glitches = 0;
};

Analysis analyze(const std::vector<int16_t>& left, std::size_t begin, std::size_t end) {
  Analysis result;
  std::size_t first = begin, last = end;
  while (first < end && std::abs(left[first]) < kSilenceLevel) ++first;
  while (last > first && std::abs(left[last - 1]) < kSilenceLevel) --last;
  if (first >= last) return result;
  result.seconds = static_cast<double>(last - first) / kRate;

  std::size_t silent = 0, crossings = 0, firstCrossing = 0, lastCrossing = 0;
  bool afterDropout = false;
  const double period = kRate / kFrequency;
  for (std::size_t i = first + 1; i < last; ++i) {
    silent = std::abs(left[i]) < kSilenceLevel ? silent + 1 : 0;
    if (silent == kDropoutFrames) ++result.dropouts, afterDropout = true;
    if (left[i - 1] >= 0 || left[i] < 0) continue;
    if (crossings > 0 && !afterDropout && std::fabs(double(i - lastCrossing) - period) > 2)
      ++result.glitches;
    if (crossings++ == 0) firstCrossing = i;
    lastCrossing = i;
    afterDropout = false;
  }
  if (crossings > 1)
    result.frequency = double(crossings - 1) * kRate / double(lastCrossing - firstCrossing);
  return result;
}

// Splits a recording of several tones at the silence that `tone play` puts
// around each: [begin, end) of every stretch between two silences of at
// least kGapFrames.
std::vector<std::pair<std::size_t, std::size_t>> tones(const std::vector<int16_t>& left) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t silent = 0, start = 0;
  bool inTone = false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) >= kSilenceLevel) {
      if (!inTone) start = i, inTone = true;
      silent = 0;
    } else if (inTone && ++silent == kGapFrames) {
      found.emplace_back(start, i + 1 - silent);
      inTone = false;
    }
  }
  if (inTone) found.emplace_back(start, left.size());
  return found;
}

void print(const Analysis& analysis) {
  std::printf("length %.3f s freq %.1f Hz dropouts %u glitches %u", analysis.seconds,
              analysis.frequency, analysis.dropouts, analysis.glitches);
}

int play(const std::string& device, double seconds) {
  snd_pcm_t* pcm = openPlayback(device);
  const auto sound = static_cast<snd_pcm_uframes_t>(seconds * kRate);
  const snd_pcm_uframes_t total = kQuietFrames + sound + kQuietFrames;
  std::vector<int16_t> period(kPeriodFrames * kChannels);
  unsigned xruns = 0;
  for (snd_pcm_uframes_t done = 0; done < total;) {
    const snd_pcm_uframes_t count = std::min<snd_pcm_uframes_t>(kPeriodFrames, total - done);
    for (snd_pcm_uframes_t i = 0; i < count; ++i) {
      const snd_pcm_uframes_t frame = done + i;
      const bool audible = frame >= kQuietFrames && frame < kQuietFrames + sound;
      const double phase = 2 * M_PI * kFrequency * (double(frame) - kQuietFrames) / kRate;
      const auto sample =
          static_cast<int16_t>(audible ? std::lround(kAmplitude * std::sin(phase)) : 0);
      for (unsigned c = 0; c < kChannels; ++c) period[i * kChannels + c] = sample;
    }
    snd_pcm_uframes_t written = 0;
    while (written < count) {
      const snd_pcm_sframes_t n =
          snd_pcm_writei(pcm, &period[written * kChannels], count - written);
      if (n < 0) {
        if (n == -EPIPE) ++xruns;
        const int error = snd_pcm_recover(pcm, static_cast<int>(n), 1);
        if (error < 0) failAlsa("cannot play to " + device, error);
        continue;
      }
      written += static_cast<snd_pcm_uframes_t>(n);
    }
    done += count;
  }
  const int error = snd_pcm_drain(pcm);
  if (error < 0) failAlsa("cannot drain " + device, error);
  snd_pcm_close(pcm);
  std::printf("played %lu frames xruns %u\n", static_cast<unsigned long>(sound), xruns);
  return 0;
}

// Reads the first channel of a 16-bit stereo PCM WAV file (the chunks after
// "RIFF....WAVE" until "data").
std::vector<int16_t> readWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw std::runtime_error("not a WAV file: " + path);
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      // A writer that was stopped may leave the size unset: take what is there.
      const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + std::size_t(size ? size : bytes.size()));
      std::vector<int16_t> left;
      for (std::size_t i = at + 8; i + 4 <= end; i += 4) {
        int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + i, 2);
        left.push_back(sample);
      }
      return left;
    }
    at += 8 + size;
  }
  throw std::runtime_error("no data in " + path);
}

// `expected` holds a name and a length in seconds for each tone, or kCut
// for a tone cut short on purpose, of which only the frequency counts.
int check(const std::string& path, const std::vector<std::string>& expected) {
  const std::vector<int16_t> left = readWav(path);
  const auto found = tones(left);
  const std::size_t count = expected.size() / 2;
  bool good = found.size() == count;
  if (!good) std::printf("tone: %zu tones in %s, not %zu\n", found.size(), path.c_str(), count);
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Analysis analysis = analyze(left, found[i].first, found[i].second);
    const std::string seconds = i < count ? expected[2 * i + 1] : "0";
    std::printf("audio %s ", i < count ? expected[2 * i].c_str() : "unexpected");
    print(analysis);
    std::printf("\n");
    const bool whole = seconds != kCut;
    const double length = std::atof(seconds.c_str());
    good = good && std::fabs(analysis.frequency - kFrequency) <= kFrequencyTolerance &&
           (!whole || (std::fabs(analysis.seconds - length) <= length * kLengthTolerance &&
                       analysis.dropouts == 0 && analysis.glitches == 0));
  }
  return good ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (argc == 4 && command == "play") return play(argv[2], std::atof(argv[3]));
    if (argc >= 5 && argc % 2 == 1 && command == "check")
      return check(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tone: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: tone play hw:CARD,DEVICE SECONDS | "
               "tone check FILE.wav NAME SECONDS [NAME SECONDS]...\n");
  return 2;
}
