#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed number of inputs, starting from a fresh copy of its seed
# corpus, so that what it finds on the way never lands in the repository. A crash, a sanitizer
# report or a failed check fails the run; the input that did it is kept in the work folder.
#
# Usage: run_fuzz.sh TARGET SEED-CORPUS WORK-FOLDER RUNS
set -euo pipefail
target=${1:?usage: run_fuzz.sh TARGET SEED-CORPUS WORK-FOLDER RUNS}
seeds=${2:?} work=${3:?} runs=${4:?}

rm -rf "$work"
mkdir -p "$work/corpus" "$work/found"
cp "$seeds"/* "$work/corpus/"
"$target" -runs="$runs" -seed=1 -artifact_prefix="$work/found/" -print_final_stats=1 "$work/corpus"
