#!/bin/bash
# Builds pitch-shifted clean speech beside the corpus of make-corpus.sh, for voices from 50 to
# 800 Hz, deterministically (shifts in semitones, sox pitch: the tempo is kept):
#   lists/train-wide.clean  copies of the training utterances of lists/train.clean:
#     each fda recording once raised (+5, +9, +12 in rotation) and once lowered (-4 and -7 in
#     rotation for rl, -4 for sb); each synthetic training utterance either raised (+5, +9, +12
#     in rotation) or lowered (-4), alternately along the voice's sentences;
#   lists/dev-high.clean    every development utterance of lists/dev.clean raised +5 and +9;
#   lists/dev-low.clean     every development utterance lowered -4;
#   lists/<set>.noise       the noises of the split they come from (train or dev).
# Ids: <id>-p<semitones> or <id>-m<semitones>; speaker and gender as the original's. An fda
# copy is the recording shifted (shift-recording.sh), its reference the laryngograph F0 times
# the shift's factor. A synthetic development copy is the original shifted likewise, its
# reference the original's (praat's pitch in the voice's own range, make-corpus.sh) times the
# factor: measuring praat again on a raised or lowered copy, searched from 50 to 800 Hz, gives
# it octave errors the original's reference does not have (51 Hz inside a voice at 150 Hz),
# and praat would then be scored against its own errors. A synthetic training copy is
# synthesised again with the shift added to the voice's own and measured by praat on the copy
# (50 to 800 Hz): the shipped networks of the widest range were trained on those, and training
# on shifted originals with scaled references scored lower (docs/evaluation.md). Copies
# already built are kept.
# Usage: make-shifted.sh CORPUS [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$1
jobs=${2:-$(nproc)}
data=${HARMEX_DATA:-$root/../shared/data}
export LC_ALL=C
for f in train.clean dev.clean synth.jobs; do
  [ -s "$out/lists/$f" ] || { echo "make-shifted: $out/lists/$f missing: run make-corpus.sh first" >&2; exit 1; }
done

jobsFile=$out/lists/shifted.jobs
: >"$jobsFile"
raised=(5 9 12)

# One copy of utterance uid (a row of lists/*.clean) shifted by semitones, listed in set.
addCopy() {
  local set=$1 uid=$2 speaker=$3 gender=$4 semitones=$5
  local sign=p
  [ "$semitones" -lt 0 ] && sign=m
  local copy=$uid-$sign${semitones#-}
  echo "$copy $speaker $gender" >>"$out/lists/$set.clean"
  [ -s "$out/clean/$copy.ref" ] && return 0
  if [ "${uid:0:4}" = fda- ]; then
    local name=${uid#fda-}
    [ -s "$data/fda/$name.wav" ] ||
      { echo "make-shifted: $data/fda/$name.wav missing (the recording of $uid)" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\t%s\n' "$here/shift-recording.sh" "$out/clean/$copy" \
      "$data/fda/$name.wav" "$data/fda/$name.f0ref" $((semitones * 100)) >>"$jobsFile"
  elif [ "$set" = train-wide ]; then
    # The utterance's synthesis job: out engine voice pitch speed cents floor ceiling text.
    awk -F'\t' -v path="$out/clean/$uid" -v copy="$out/clean/$copy" -v shift=$((semitones * 100)) \
      -v prog="$here/synth-one.sh" 'BEGIN { OFS = "\t" }
      $1 == path { print prog, copy, $2, $3, $4, $5, $6 + shift, 50, 800, $NF; found = 1 }
      END { exit !found }' "$out/lists/synth.jobs" >>"$jobsFile" ||
      { echo "make-shifted: $uid not in $out/lists/synth.jobs" >&2; exit 1; }
  else
    [ -s "$out/clean/$uid.f32" ] && [ -s "$out/clean/$uid.ref" ] ||
      { echo "make-shifted: $out/clean/$uid.f32 or its .ref missing: run make-corpus.sh first" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\t%s\n' "$here/shift-recording.sh" "$out/clean/$copy" \
      "$out/clean/$uid.f32" "$out/clean/$uid.ref" $((semitones * 100)) >>"$jobsFile"
  fi
}

for set in train-wide dev-high dev-low; do : >"$out/lists/$set.clean"; done
natural=0
declare -A sentence
while read -r uid speaker gender; do
  if [ "${uid:0:4}" = fda- ]; then
    addCopy train-wide "$uid" "$speaker" "$gender" "${raised[$((natural % 3))]}"
    lowered=-4
    [ "$speaker" = fda-rl ] && [ $((natural % 2)) = 1 ] && lowered=-7
    addCopy train-wide "$uid" "$speaker" "$gender" "$lowered"
    natural=$((natural + 1))
  else
    k=${sentence[$speaker]:-0}
    if [ $((k % 2)) = 0 ]; then
      addCopy train-wide "$uid" "$speaker" "$gender" "${raised[$((k / 2 % 3))]}"
    else
      addCopy train-wide "$uid" "$speaker" "$gender" -4
    fi
    sentence[$speaker]=$((k + 1))
  fi
done <"$out/lists/train.clean"
while read -r uid speaker gender; do
  addCopy dev-high "$uid" "$speaker" "$gender" 5
  addCopy dev-high "$uid" "$speaker" "$gender" 9
  addCopy dev-low "$uid" "$speaker" "$gender" -4
done <"$out/lists/dev.clean"

tr '\n' '\0' <"$jobsFile" |
  xargs -0 -r -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r -a a <<<"$1"; "${a[@]}"' _ {}
for set in train-wide dev-high dev-low; do
  sort -o "$out/lists/$set.clean" "$out/lists/$set.clean"
  split=dev
  [ "$set" = train-wide ] && split=train
  rm -f "$out/lists/$set.noise"
  if [ -e "$out/lists/$split.noise" ]; then cp "$out/lists/$split.noise" "$out/lists/$set.noise"; fi
  echo "make-shifted: $(wc -l <"$out/lists/$set.clean") $set utterances"
done
