#!/bin/bash
# Rebuilds the training corpus and the six network files from scratch (make train):
#   1. clean speech: synthetic voices (espeak-ng, flite) and, when ../shared/data exists,
#      the fda recordings; reference pitch from praat (synthetic) or the laryngograph (fda);
#   2. mixtures with generated and recorded noises, premixed signals and ideal masks; then
#      pitch-shifted copies for voices from 50 to 800 Hz (tools/corpus/make-shifted.sh): the
#      training set train-wide and the development sets dev-high and dev-low (each also clean);
#   3. training of all networks for 128 and 64 channels into net/;
#   4. harmex with the new networks over the training mixtures, the clean training speech and
#      its reverberant copies, and the learned track selector trained on its results into
#      net/track.dat, then the decoded track's weights into net/decoder.dat (hx-train-decoder)
#      and the weights of the track's voiced edges into net/edges.dat (hx-train-edges);
#   5. the same for the widest range (harmex --fmin 50 --fmax 800, lags 20 to 320): networks
#      trained also on the shifted voices, harmex of that range over the selector's sets and
#      train-wide, the selector, the decoder and the edges fitted on its results: the ".wide"
#      files;
#   6. net/PROVENANCE.md with the corpus, command, commit, date and validation figures.
# The development set also gets clean and reverberant copies for make evaluate.
# Usage: make-train.sh BUILD_DIR [CORPUS_DIR] [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
corpus=${2:-$root/corpus}
jobs=${3:-$(nproc)}
perVoice=${HARMEX_SENTENCES_PER_VOICE:-16}
netDir=$root/net
# The mixture sets the networks are trained on (hx-train --sets), in order: for the default
# range train alone; for the widest range (the .wide files) also train-wide, the shifted voices,
# which its selector and decoder are fitted on too.
trainSets=train
wideTrainSets=train,train-wide
wideLags=20,320
wideOptions="--fmin 50 --fmax 800"
wideSelectorSets=train,train-clean,train-reverb,train-wide
start=$(date -u +%s)

# Without the natural recordings the networks learn synthetic voices and generated noises
# only, and do worse on real speech: said where it cannot be missed, at the start and the end.
data=${HARMEX_DATA:-$root/../shared/data}
warnIfNoNaturalRecordings() {
  [ -d "$data/fda" ] && [ -d "$data/noise" ] && return 0
  {
    echo "make-train: ********************************************************************"
    echo "make-train: WARNING: no natural recordings in $data (fda/, noise/):"
    echo "make-train: training on SYNTHETIC voices and generated noises only; the networks"
    echo "make-train: will do worse on real speech. Put the recordings there (or set"
    echo "make-train: HARMEX_DATA to their folder) and run make train again."
    echo "make-train: ********************************************************************"
  } >&2
}
warnIfNoNaturalRecordings
export HARMEX_DATA=$data

"$root/tools/corpus/make-corpus.sh" "$corpus" "$perVoice" "$jobs"
rm -rf "$corpus/mix"
"$build/tools/train/hx-mix" "$corpus" train 1 -5,0,5,10,20 "$jobs"
"$build/tools/train/hx-mix" "$corpus" dev 4 -5,0,5,10 "$jobs"
"$build/tools/train/hx-mix" "$corpus" train 1 0 "$jobs" clean train-clean
# Reverberant copies of the training speech (RT60 0.2 to 0.8 s in rotation, as dev-reverb): the
# selector's training material; the networks are trained on train alone.
"$build/tools/train/hx-mix" "$corpus" train 1 0 "$jobs" reverb train-reverb
"$build/tools/train/hx-mix" "$corpus" dev 1 0 "$jobs" clean dev-clean
"$build/tools/train/hx-mix" "$corpus" dev 1 0 "$jobs" reverb dev-reverb
# Voices raised and lowered: the same mixing as train and dev above.
"$root/tools/corpus/make-shifted.sh" "$corpus" "$jobs"
"$build/tools/train/hx-mix" "$corpus" train-wide 1 -5,0,5,10,20 "$jobs"
for set in dev-high dev-low; do
  "$build/tools/train/hx-mix" "$corpus" "$set" 4 -5,0,5,10 "$jobs"
  "$build/tools/train/hx-mix" "$corpus" "$set" 1 0 "$jobs" clean "$set-clean"
done
mkdir -p "$netDir"
"$build/tools/train/hx-train" "$corpus" "$netDir" --sets "$trainSets" --threads "$jobs"
report=$netDir/training-report.txt

rm -rf "$corpus/results"
# harmex also writes its decoded track, with the weights found beside the networks: until they
# are fitted below, the repository's serve (the pitch and mask files do not depend on them).
for f in track.dat decoder.dat edges.dat; do
  [ -e "$netDir/$f" ] || cp "$root/net/$f" "$netDir/$f"
done
for set in train train-clean train-reverb; do
  for nChan in 128 64; do
    "$root/tools/train/analyse-split.sh" "$build" "$corpus" "$set" "$nChan" "$jobs" "$netDir"
  done
done
trackReport=$netDir/track-report.txt
"$build/tools/train/hx-train-track" "$corpus" "$netDir/track.dat" --sets train,train-clean,train-reverb \
  --threads "$jobs" | tee "$trackReport"
decoderReport=$netDir/decoder-report.txt
"$build/tools/train/hx-train-decoder" "$corpus" "$netDir/decoder.dat" --nets "$netDir" \
  --sets train,train-clean,train-reverb --threads "$jobs" | grep -av '^[0-9 ]*$' | tee "$decoderReport"
edgesReport=$netDir/edges-report.txt
"$build/tools/train/hx-train-edges" "$corpus" "$netDir/edges.dat" --nets "$netDir" \
  --sets train,train-clean,train-reverb --threads "$jobs" | tee "$edgesReport"

# The widest range: its own networks, and the selector and decoder on its results (kept apart
# from the default range's in results-wide/).
"$build/tools/train/hx-train" "$corpus" "$netDir" --sets "$wideTrainSets" --lags "$wideLags" \
  --threads "$jobs"
wideReport=$netDir/training-report.wide.txt
rm -rf "$corpus/results-wide"
for set in ${wideSelectorSets//,/ }; do
  for nChan in 128 64; do
    HARMEX_OPTIONS=$wideOptions "$root/tools/train/analyse-split.sh" "$build" "$corpus" "$set" \
      "$nChan" "$jobs" "$netDir" "$corpus/results-wide"
  done
done
wideTrackReport=$netDir/track-report.wide.txt
"$build/tools/train/hx-train-track" "$corpus" "$netDir/track.wide.dat" --sets "$wideSelectorSets" \
  --results "$corpus/results-wide" --threads "$jobs" | tee "$wideTrackReport"
wideDecoderReport=$netDir/decoder-report.wide.txt
"$build/tools/train/hx-train-decoder" "$corpus" "$netDir/decoder.wide.dat" --nets "$netDir" \
  --sets "$wideSelectorSets" --lags "$wideLags" --threads "$jobs" | grep -av '^[0-9 ]*$' |
  tee "$wideDecoderReport"
wideEdgesReport=$netDir/edges-report.wide.txt
"$build/tools/train/hx-train-edges" "$corpus" "$netDir/edges.wide.dat" --nets "$netDir" \
  --sets "$wideSelectorSets" --lags "$wideLags" --threads "$jobs" | tee "$wideEdgesReport"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$root" status --porcelain 2>/dev/null | grep -qv '^??' && echo " (with uncommitted changes)" || true)
natural="none (../shared/data absent: synthetic speech and generated noises only)"
devNatural=""
if grep -q '^fda-' "$corpus/lists/train.clean"; then
  natural="fda recordings rl001-rl040 and sb001-sb040 (resampled to 16 kHz, laryngograph pitch); noises n1-n40 of ../shared/data/noise"
  devNatural="fda sentences 041-050, held-out noises n41-n50, "
fi
{
  echo "# Provenance of the network files"
  echo
  echo "Made by this project's own training pipeline; no weights from anywhere else."
  echo
  echo "- Command: \`make train\` (tools/train/make-train.sh), $(($(date -u +%s) - start)) s on $jobs threads"
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); source commit $commit$dirty"
  echo "- Tools: espeak-ng $(dpkg-query -W -f='${Version}' espeak-ng); flite $(dpkg-query -W -f='${Version}' flite); praat $(dpkg-query -W -f='${Version}' praat); sox $(dpkg-query -W -f='${Version}' sox); liblbfgs $(dpkg-query -W -f='${Version}' liblbfgs-dev)"
  echo "- Training speech: $(wc -l <"$corpus/lists/train.clean") utterances: synthetic voices of tools/corpus/voices.txt (split train) reading $perVoice training sentences each of tools/corpus/sentences.txt; natural: $natural"
  echo "- Training mixtures: $(wc -l <"$corpus/lists/train.mix"), one per utterance, SNR -5, 0, 5, 10, 20 dB in rotation, noise types in rotation: $(awk '{print $5}' "$corpus/lists/train.mix" | sort -u | tr '\n' ' ')"
  echo "- Development set (never trained on): $(wc -l <"$corpus/lists/dev.clean") utterances of held-out voices and sentences (${devNatural}voices em7, ef3, fkal reading sentences d01-d10), $(wc -l <"$corpus/lists/dev.mix") mixtures at -5, 0, 5, 10 dB with recorded and generated noises"
  echo "- Files: $(cd "$netDir" && for f in su.dat mu.8.2.dat maskToPitch.simple.dat net.SU.64.dat net.MU.64.dat net.twoCF.64.dat track.dat decoder.dat edges.dat; do printf '%s (md5 %s) ' "$f" "$(md5sum "$f" | cut -c1-8)"; done)"
  echo
  echo "## Validation on the development mixtures"
  echo
  echo '```'
  cat "$report"
  echo '```'
  echo
  echo "## The learned track selector (track.dat)"
  echo
  echo "Trained by hx-train-track on harmex's results (the networks above) over the $(wc -l <"$corpus/lists/train.mix") training"
  echo "mixtures, the $(wc -l <"$corpus/lists/train-clean.mix") clean training utterances and their $(wc -l <"$corpus/lists/train-reverb.mix") reverberant copies"
  echo "(RT60 0.2, 0.4, 0.6, 0.8 s in rotation); never on the development set."
  features=$(grep -o 'kTrackFeatures = [0-9]*' "$root/src/estimation/track_selector.h" | grep -o '[0-9]*$')
  members=$(grep -o 'kTrackMembers = [0-9]*' "$root/src/estimation/track_selector.h" | grep -o '[0-9]*$')
  perMember=$(grep -o 'kMemberHidden = [0-9]*' "$root/src/estimation/track_selector.h" | grep -o '[0-9]*$')
  hidden=$((members * perMember))
  echo "Layout: little-endian float32; four blocks, for the result files alone at 128, then 64"
  echo "channels, then for the result files and the signal at 128, then 64 channels; each block:"
  echo "the $features linear weights of the score (bias first; the features in the order of"
  echo "frameCandidates in src/estimation/track_selector.cpp), the $features input weights of each of"
  echo "the $hidden tanh units ($members members of $perMember, unit by unit, bias first), their $hidden output weights, then the"
  echo "switch cost, the jump cost per octave, the voicing cost and the voicing threshold:"
  echo "$((features + hidden * (features + 1) + 4)) values a block. Frame figures on the training material:"
  echo
  echo '```'
  cat "$trackReport"
  echo '```'
  echo
  echo "Harmex scores on the development set: docs/evaluation.md."
  echo
  echo "## The voiced edges of the track (edges.dat)"
  echo
  echo "Fitted by hx-train-edges after the decoder, on harmex's tracks (the networks, selector and"
  echo "decoder above) over train, train-clean and train-reverb; never on the development set."
  echo "Layout: little-endian float32; for 128, then 64 channels, the weights of the logistic model"
  echo "of a candidate's lag being right, then of its frame being voiced (constant first; the"
  echo "features in the order of candidateFrom in src/estimation/track_edges.cpp)."
  echo
  echo '```'
  cat "$edgesReport"
  echo '```'
  echo
  echo "## The networks of the widest range (the .wide files)"
  echo
  echo "Read by runs that search other lags than 40 to 280 (harmex --fmin 50 --fmax 800: 20 to 320)."
  echo "Trained by \`hx-train --sets $wideTrainSets --lags $wideLags\`: the training mixtures and the"
  echo "$(wc -l <"$corpus/lists/train-wide.mix") mixtures of pitch-shifted training voices (train-wide), features as a run of that"
  echo "range computes them; the selector (track.wide.dat) and the decoder (decoder.wide.dat) fitted"
  echo "on harmex $wideOptions over $wideSelectorSets."
  echo "Files: $(cd "$netDir" && for f in su mu.8.2 maskToPitch.simple net.SU.64 net.MU.64 net.twoCF.64 track decoder edges; do printf '%s (md5 %s) ' "$f.wide.dat" "$(md5sum "$f.wide.dat" | cut -c1-8)"; done)"
  echo
  echo '```'
  cat "$wideReport"
  echo '```'
  echo
  echo "Selector training figures:"
  echo
  echo '```'
  cat "$wideTrackReport"
  echo '```'
  echo
  echo "Edge training figures (edges.wide.dat):"
  echo
  echo '```'
  cat "$wideEdgesReport"
  echo '```'
} >"$netDir/PROVENANCE.md"
rm -f "$report" "$trackReport" "$wideReport" "$wideTrackReport" "$edgesReport" "$wideEdgesReport"
# The networks of a second run are bit-identical: every seed is fixed and threads only split
# independent work.
echo "make-train: networks and net/PROVENANCE.md written"
warnIfNoNaturalRecordings
