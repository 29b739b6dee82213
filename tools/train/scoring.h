// Scores of pitch tracks and masks against a reference: detection rates within 5 % and 10 %
// of the reference F0 (DR5, DR10, over reference-voiced frames), gross pitch error (GPE, more
// than 20 % off, over frames voiced in both), voicing decision error (VDE, over all frames),
// F0 frame error (FFE: frames with a voicing error or a gross pitch error, over all frames)
// and the hit rate minus false-alarm rate of masks against the ideal mask on reference-voiced
// frames; also the shares of reference-voiced frames found at half or a third of the F0, at
// twice it and at three times it (each within 10 %). Lags are in samples at 16 kHz; 0 means
// unvoiced.
#ifndef HARMEX_TOOLS_TRAIN_SCORING_H
#define HARMEX_TOOLS_TRAIN_SCORING_H

#include <string>
#include <vector>

#include "corpus_data.h"
#include "io/result.h"

/// Reads "<base>.<nChan>.pitch.dat" and "<base>.<nChan>.mask.dat" with the library's checks
/// (verifyResultSet's among them: the files of one run); false when the pitch file is missing
/// or the files are refused. problem, when given, then says why; without it a refusal is
/// printed on standard error.
bool readHarmexContours(const std::string& base, int nChan, harmexResult& r,
                        std::string* problem = nullptr);

/// Per frame the contour whose lag is closest in F0 to the reference (any voiced contour where
/// the reference is unvoiced), or -1 where no contour has a pitch.
std::vector<int> closestContour(const harmexResult& r, const std::vector<int>& ref);
/// Per frame the contour with the most voiced frames among those voiced at the frame, or -1.
std::vector<int> longestContour(const harmexResult& r);
/// The lags of the chosen contours (0 where none).
std::vector<int> chosenLags(const harmexResult& r, const std::vector<int>& choice);

struct pitchCounts {
  long voicedRef = 0, within5 = 0, within10 = 0;
  long bothVoiced = 0, gross = 0;
  long subharmonic = 0;  ///< reference-voiced frames at half or a third of the F0 (within 10 %)
  long doubled = 0;      ///< reference-voiced frames at twice the F0 (within 10 %)
  long tripled = 0;      ///< reference-voiced frames at three times the F0 (within 10 %)
  long frames = 0, voicingErrors = 0;
  long hits = 0, targetUnits = 0, falseAlarms = 0, otherUnits = 0;
  void add(const pitchCounts& o);
  double dr5() const;
  double dr10() const;
  double gpe() const;
  double subharmonicRate() const;
  double doubledRate() const;
  double tripledRate() const;
  double vde() const;
  double ffe() const;
  double hitMinusFa() const;
};

/// Counts of an estimated track (one lag a frame) against the reference; frames beyond
/// either track's end count as unvoiced.
pitchCounts scoreTrack(const std::vector<int>& ref, const std::vector<int>& est);

/// Where a track loses against the closest contour: among the reference-voiced frames where
/// some contour is within 10 % of the reference F0 (the closest lag), how often the track is
/// within 10 % too, unvoiced, at an octave or third of the F0 (F0/2, F0/3, 2 F0, 3 F0, each
/// within 10 %), or elsewhere; and its voiced frames where the reference is unvoiced.
struct selectionLoss {
  long reachable = 0;  ///< reference-voiced frames with a contour within 10 %
  long found = 0, unvoiced = 0, belowOctave = 0, aboveOctave = 0, elsewhere = 0;
  long unvoicedRef = 0, falseVoiced = 0;
  void add(const selectionLoss& o);
};
selectionLoss lossAgainstClosest(const std::vector<int>& ref, const std::vector<int>& closest,
                                 const std::vector<int>& est);

/// Adds the mask counts of the chosen contours on reference-voiced frames (a unit is in a mask
/// when its value is above 0; a frame without a contour has an empty mask).
void scoreMasks(const harmexResult& r, const std::vector<int>& choice, const std::vector<int>& ref,
                const idealMask& ibm, pitchCounts& c);

#endif
