// The compiled half of the Python package: the library's reader, the in-memory analysis and the
// export tool's tables, track rule and resynthesis, on numpy arrays. Every call that computes
// runs with the interpreter lock released; refusals arrive in Python as harmex.HarmexError
// with the programs' message. Nothing is printed: the reader's notes are handed to Python, and
// an analysis reports its progress to a callback and stops at an interrupt (Ctrl-C).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/capacity.h"
#include "common/error.h"
#include "common/notes.h"
#include "estimation/f0_track.h"
#include "estimation/track_selector.h"
#include "io/audio_input.h"
#include "io/output_file.h"
#include "io/result.h"
#include "io/result_files.h"
#include "io/result_tables.h"
#include "io/signal_input.h"
#include "periphery/cochleagram.h"
#include "periphery/resynthesis.h"
#include "programs/analysis.h"

namespace py = pybind11;

namespace {

/// Samples as the library takes them: one dimension, float, contiguous.
using sampleArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

/// The name the messages give to a signal that came from memory rather than from a file.
const char kMemorySignalName[] = "signal";

const programSettings& settings() { return harmexSettings(); }

std::vector<float> toVector(const sampleArray& samples) {
  if (samples.ndim() != 1)
    throw py::value_error("signal must be one-dimensional (one channel), not of " +
                          std::to_string(samples.ndim()) + " dimensions");
  const float* p = samples.data();
  return std::vector<float>(p, p + samples.size());
}

template <typename T>
py::array_t<T> toArray(const std::vector<T>& values) {
  py::array_t<T> a(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

/// A finished analysis: harmex's result files in memory, with the channels' centre frequencies
/// and the samples analysed, which the target track reads as harmex-export track --input does.
struct analysis {
  harmexResult result;
  std::vector<float> signal;              ///< at sampFreq, as analysed
  std::string trackWeights;               ///< the weights file of the target track
  f0Track track;                          ///< the analysis's F0 track (trackDecoding)
  std::vector<float> channelFrequencies;  ///< Hz
  int sampFreq = 0;                       ///< Hz
};

/// The analysis's result taken over as it is: per contour its own frames, the masks already
/// at the mask file's precision.
analysis fromAnalysisResult(analysisResult&& a) {
  analysis out;
  out.result = std::move(a.result);
  out.track = std::move(a.track);
  out.channelFrequencies = std::move(a.channelFrequencies);
  out.sampFreq = a.sampFreq;
  return out;
}

/// (samples, notes): the signal of a file as the programs read it, and the notes they would
/// print about it, as (is a warning, line) pairs.
py::tuple readSignalFile(const std::string& path) {
  std::vector<float> samples;
  std::vector<std::pair<bool, std::string>> notes;
  {
    py::gil_scoped_release unlocked;
    const scopedNoteSink collect([&notes](noteKind kind, const std::string& line) {
      notes.emplace_back(kind == noteKind::warning, line);
    });
    int n = 0;
    float* read = readSignal(path.c_str(), settings().sampFreq, settings().normaliseInput, &n);
    samples.assign(read, read + n);
    delete[] read;
  }
  return py::make_tuple(toArray(samples), notes);
}

/// Refuses, with the program's message, a channel count given as text that harmex refuses.
void checkChannelCount(const std::string& text) { parseChannelCount(settings(), text.c_str()); }

py::array_t<float> resampleSignal(const sampleArray& samples, int inRate, int outRate) {
  if (inRate < 1 || outRate < 1)
    throw py::value_error("sample rates must be positive, not " + std::to_string(inRate) + " and " +
                          std::to_string(outRate) + " Hz");
  const std::vector<float> in = toVector(samples);
  std::vector<float> out;
  {
    py::gil_scoped_release unlocked;
    out = resampleAudio(kMemorySignalName, in, inRate, outRate);
  }
  return toArray(out);
}

/// Between the steps of an analysis, with the interpreter lock: raises KeyboardInterrupt (or
/// what the handler of a signal raises) when a signal arrived, then tells progress (None: no
/// one) the share done.
analysisCheckpoint pythonCheckpoint(const py::object& progress) {
  return [&progress](double shareDone) {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none()) progress(shareDone);
  };
}

analysis analyse(const sampleArray& samples, int channels,
                 const std::vector<std::string>& extraNetworkDirs, const py::object& progress,
                 double fmin, double fmax) {
  std::vector<float> in = toVector(samples);
  const analysisCheckpoint checkpoint = pythonCheckpoint(progress);
  const programSettings run = settingsForF0Range(settings(), {fmin, fmax});
  py::gil_scoped_release unlocked;
  const networkSource networks{extraNetworkDirs};
  analysis a = fromAnalysisResult(
      analyseSamples(run, channels, in, networks, kAnalysisSpanFrames, checkpoint));
  a.signal = std::move(in);
  a.trackWeights =
      findRangeNetworkFileIn(kTrackWeightsFile, readsWideNetworks(run.analysis.lagRange), networks);
  return a;
}

/// Each contour over its own frames: (first frame, lags of its frames, masks of its frames
/// as a frames x channels array).
py::list contourRanges(const analysis& a) {
  const harmexResult& r = a.result;
  py::list out;
  for (const resultContour& k : r.contours) {
    const py::ssize_t frames = static_cast<py::ssize_t>(k.lags.size());
    py::array_t<float> masks({frames, static_cast<py::ssize_t>(r.nChan)});
    std::copy(k.masks.begin(), k.masks.end(), masks.mutable_data());
    out.append(py::make_tuple(k.first, toArray(k.lags), std::move(masks)));
  }
  return out;
}

/// Dense view: lags as a frames x contours array.
py::array_t<int> lagTable(const analysis& a) {
  const harmexResult& r = a.result;
  py::array_t<int> out({r.numFrame, r.numContour()});
  std::fill_n(out.mutable_data(), out.size(), 0);
  auto v = out.mutable_unchecked<2>();
  for (int i = 0; i < r.numContour(); ++i) {
    const resultContour& k = r.contours[i];
    for (int j = k.first; j < std::min(k.end(), r.numFrame); ++j) v(j, i) = k.lagAt(j);
  }
  return out;
}

/// Dense view: masks as a contours x frames x channels array (memory that cannot be had
/// arrives in Python as MemoryError).
py::array_t<float> maskTable(const analysis& a) {
  const harmexResult& r = a.result;
  py::array_t<float> out({r.numContour(), r.numFrame, r.nChan});
  float* p = out.mutable_data();
  std::fill_n(p, out.size(), 0.0f);
  const size_t perContour = static_cast<size_t>(r.numFrame) * r.nChan;
  for (int i = 0; i < r.numContour(); ++i) {
    const resultContour& k = r.contours[i];
    const size_t shown = static_cast<size_t>(std::max(0, std::min(k.end(), r.numFrame) - k.first));
    std::copy_n(k.masks.begin(), shown * r.nChan,
                p + i * perContour + static_cast<size_t>(k.first) * r.nChan);
  }
  return out;
}

py::array_t<double> frameTimes(const analysis& a) {
  std::vector<double> t;
  for (int j = 0; j < a.result.numFrame; ++j) t.push_back(frameCentreSeconds(j));
  return toArray(t);
}

/// The target track of harmex-export track --input (the learned selector with the signal's
/// features): (contour, lag) per frame, -1 and 0 where unvoiced.
py::tuple targetTrack(const analysis& a) {
  std::vector<trackPoint> track;
  {
    py::gil_scoped_release unlocked;
    track = defaultTargetTrack(a.result, &a.signal, a.trackWeights);
  }
  std::vector<int> contours, lags;
  for (const trackPoint& p : track) {
    contours.push_back(p.contour);
    lags.push_back(p.lag);
  }
  return py::make_tuple(toArray(contours), toArray(lags));
}

f0Track f0TrackOf(const analysis& a, const f0Range& range) { return withinRange(a.track, range); }

/// The F0 track within [fmin, fmax] Hz: (f0 in Hz, 0 where unvoiced; voiced; confidence).
py::tuple f0TrackArrays(const analysis& a, double fmin, double fmax) {
  f0Track track;
  {
    py::gil_scoped_release unlocked;
    track = f0TrackOf(a, {fmin, fmax});
  }
  std::vector<double> f0, confidence;
  std::vector<bool> voiced;
  for (const f0Frame& f : track) {
    f0.push_back(f.f0Hz);
    voiced.push_back(f.voiced);
    confidence.push_back(f.confidence);
  }
  py::array_t<bool> voicedArray(static_cast<py::ssize_t>(voiced.size()));
  std::copy(voiced.begin(), voiced.end(), voicedArray.mutable_data());
  return py::make_tuple(toArray(f0), voicedArray, toArray(confidence));
}

/// Writes the table harmex-export writes for command "contours" or "track", or for "f0" the F0
/// table of harmex-f0 within [fmin, fmax] Hz.
void writeCsv(const analysis& a, const std::string& path, const std::string& table, double fmin,
              double fmax) {
  if (table != "contours" && table != "track" && table != "f0")
    throw py::value_error("table must be 'contours', 'track' or 'f0', not '" + table + "'");
  py::gil_scoped_release unlocked;
  outputFile file(path, "w");
  if (table == "contours")
    writeContourTable(file.stream(), a.result, a.sampFreq);
  else if (table == "track")
    writeTrackTable(file.stream(), defaultTargetTrack(a.result, &a.signal, a.trackWeights),
                    a.sampFreq);
  else
    writeF0Table(file.stream(), f0TrackOf(a, {fmin, fmax}));
  file.close();
}

/// The signal is the analysed one when it gives the result's frame count, as harmex-export
/// checks its --input.
void requireAnalysedSignal(const analysis& a, const std::vector<float>& signal) {
  const int frames = static_cast<int>(signal.size()) / frameStepSamples(a.sampFreq);
  if (frames != a.result.numFrame)
    throw harmexError(std::string(kMemorySignalName) + ": has " + std::to_string(frames) +
                      " frames but the result " + std::to_string(a.result.numFrame) +
                      ": not the signal of this result");
}

py::array_t<float> resynthesise(const analysis& a, const sampleArray& samples,
                                const std::vector<int>& contours) {
  for (int k : contours)
    if (k < 0 || k >= a.result.numContour())
      throw py::index_error("contour " + std::to_string(k) + " but the result has " +
                            std::to_string(a.result.numContour()) + " contours");
  const std::vector<float> signal = toVector(samples);
  requireAnalysedSignal(a, signal);
  std::vector<float> out;
  {
    py::gil_scoped_release unlocked;
    const maskResynthesiser synth(a.result.nChan, a.sampFreq);
    out = synth.run(signal, a.result, contours);
  }
  return toArray(out);
}

/// Levels in dB (frames x channels) of the analysed signal on the result's grid.
py::array_t<float> cochleagramLevels(const analysis& a, const sampleArray& samples) {
  const std::vector<float> signal = toVector(samples);
  requireAnalysedSignal(a, signal);
  cochleagram cg;
  {
    py::gil_scoped_release unlocked;
    cg = computeCochleagram(signal, a.result.nChan, a.sampFreq, a.result.numFrame);
  }
  py::array_t<float> out({cg.numFrame, cg.nChan});
  std::copy(cg.level.begin(), cg.level.end(), out.mutable_data());
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of harmex: reading, analysis, tables and resynthesis.";
  static py::exception<harmexError> error(m, "HarmexError");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const harmexError& e) {
      error(e.fullText().c_str());
    }
  });

  m.attr("SAMPLE_RATE") = settings().sampFreq;
  m.attr("FMIN") = kAnalysedFminHz;
  m.attr("FMAX") = kAnalysedFmaxHz;
  m.attr("SUPPORTED_FMIN") = kSupportedFminHz;
  m.attr("SUPPORTED_FMAX") = kSupportedFmaxHz;
  m.def("load", &readSignalFile, py::arg("path"));
  m.def("check_channel_count", &checkChannelCount, py::arg("text"));
  m.def(
      "check_f0_range",
      [](double fmin, double fmax) {
        checkF0Range({fmin, fmax});
      },
      py::arg("fmin"), py::arg("fmax"));
  m.def("resample", &resampleSignal, py::arg("signal"), py::arg("in_rate"), py::arg("out_rate"));
  m.def("analyze", &analyse, py::arg("signal"), py::arg("channels"), py::arg("extra_network_dirs"),
        py::arg("progress"), py::arg("fmin"), py::arg("fmax"));
  m.def("resynthesize", &resynthesise, py::arg("analysis"), py::arg("signal"), py::arg("contours"));
  m.def("cochleagram", &cochleagramLevels, py::arg("analysis"), py::arg("signal"));

  py::class_<analysis>(m, "Analysis")
      .def_property_readonly("channels", [](const analysis& a) { return a.result.nChan; })
      .def_property_readonly("sample_rate", [](const analysis& a) { return a.sampFreq; })
      .def("contour_ranges", &contourRanges)
      .def_property_readonly("lags", &lagTable)
      .def_property_readonly("masks", &maskTable)
      .def_property_readonly("times", &frameTimes)
      .def_property_readonly("channel_frequencies",
                             [](const analysis& a) { return toArray(a.channelFrequencies); })
      .def("track", &targetTrack)
      .def("f0_track", &f0TrackArrays, py::arg("fmin"), py::arg("fmax"))
      .def("write_csv", &writeCsv, py::arg("path"), py::arg("table"), py::arg("fmin"),
           py::arg("fmax"));
}
