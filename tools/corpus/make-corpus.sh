#!/bin/bash
# Builds the clean speech of the training and development corpus, deterministically:
#   <out>/clean/<id>.f32  16 kHz float32 raw speech; <out>/clean/<id>.ref  reference lags
#   <out>/noise/<id>.f32  natural noises at 16 kHz
#   <out>/lists/{train,dev}.clean  "<id> <speaker> <gender>" per utterance
#   <out>/lists/{train,dev}.noise  natural noise ids
# Natural speech and noises come from DATA (default ../shared/data seen from the project root)
# when it exists; synthetic speech from espeak-ng and flite always.
# Usage: make-corpus.sh OUT [SENTENCES_PER_VOICE [JOBS [DEV_SENTENCES_PER_VOICE]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$1
perVoice=${2:-16}
jobs=${3:-$(nproc)}
devPerVoice=${4:-10}
data=${HARMEX_DATA:-$root/../shared/data}
mkdir -p "$out/clean" "$out/noise" "$out/lists"
export LC_ALL=C

jobsFile=$out/lists/synth.jobs
: >"$jobsFile"
: >"$out/lists/train.clean"
: >"$out/lists/dev.clean"
: >"$out/lists/train.noise"
: >"$out/lists/dev.noise"

# Synthetic speech: each training voice reads perVoice of the training sentences (a different,
# overlapping subset per voice); each development voice reads the first devPerVoice
# development sentences.
mapfile -t trainSentences < <(awk '$2 == "train"' "$here/sentences.txt")
mapfile -t devSentences < <(awk '$2 == "dev"' "$here/sentences.txt")
v=0
while read -r id split gender engine voice pitch speed cents; do
  case "$id" in '#'* | '') continue ;; esac
  if [ "$split" = train ]; then
    picks=()
    for ((k = 0; k < perVoice && k < ${#trainSentences[@]}; k++)); do
      picks+=("${trainSentences[$(((v * 7 + k) % ${#trainSentences[@]}))]}")
    done
  else
    picks=("${devSentences[@]:0:$devPerVoice}")
  fi
  for s in "${picks[@]}"; do
    read -r sid _ text <<<"$s"
    uid=$id-$sid
    printf '%s\t%s\t%s\t%s\t%s\t%s\t55\t450\t%s\n' "$out/clean/$uid" "$engine" "$voice" "$pitch" \
      "$speed" "$cents" "$text" >>"$jobsFile"
    echo "$uid $id $gender" >>"$out/lists/$split.clean"
  done
  v=$((v + 1))
done <"$here/voices.txt"

# Only utterances not built yet are synthesised again.
awk -F'\t' '{ print $1 }' "$jobsFile" | while read -r p; do [ -s "$p.ref" ] || echo "$p"; done \
  >"$out/lists/synth.todo"
{ grep -F -f "$out/lists/synth.todo" "$jobsFile" || true; } |
  tr '\n' '\0' |
  xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r -a a <<<"$1"; "$0" "${a[@]}"' \
    "$here/synth-one.sh" {}

# Natural speech: sentences 041-050 of both speakers are held back for development.
if [ -d "$data/fda" ]; then
  for wav in "$data"/fda/*.wav; do
    name=$(basename "$wav" .wav)
    speaker=${name:0:2}
    num=$((10#${name:2:3}))
    uid=fda-$name
    if [ ! -s "$out/clean/$uid.ref" ]; then
      sox -V1 "$wav" -e floating-point -b 32 -t raw "$out/clean/$uid.f32" rate -v 16000
      frames=$(($(stat -c %s "$out/clean/$uid.f32") / 4 / 160))
      awk -v frames="$frames" -f "$here/fda-ref.awk" "$data/fda/$name.f0ref" >"$out/clean/$uid.ref"
    fi
    gender=m
    [ "$speaker" = sb ] && gender=f
    split=train
    [ "$num" -gt 40 ] && split=dev
    echo "$uid fda-$speaker $gender" >>"$out/lists/$split.clean"
  done
fi

# Natural noises: n41-n50 are held back for development.
if [ -d "$data/noise" ]; then
  for wav in "$data"/noise/n*.wav; do
    name=$(basename "$wav" .wav)
    [ -s "$out/noise/$name.f32" ] ||
      sox -V1 "$wav" -c 1 -e floating-point -b 32 -t raw "$out/noise/$name.f32" rate -v 16000
    split=train
    [ "${name:1}" -gt 40 ] && split=dev
    echo "$name" >>"$out/lists/$split.noise"
  done
fi
for f in "$out"/lists/*.clean "$out"/lists/*.noise; do sort -o "$f" "$f"; done
echo "corpus: $(wc -l <"$out/lists/train.clean") training and $(wc -l <"$out/lists/dev.clean") development utterances"
