#!/usr/bin/env bash
# The card group on zolt-cardsim run --cards 4 against its first card alone and
# OpenSSL on as many cores: one 64 MiB SM4-CTR job and 8 concurrent 2 MiB jobs,
# through zoltcard bench -d all and through the provider (devices = all), with
# the emulator's defaults and with --fuse-cpus of a few CPUs, the settings
# interleaved round by round. Prints a Markdown table: median [quartiles].
#   BUILD_DIR=build bench/cardgroup/run.sh [ROUNDS] ['OPTIONS'...]
# (default 4 rounds; beside the defaults, each 'OPTIONS' of zolt-cardsim run as
# one setting: by default '--fuse-cpus 0-3' and '--fuse-cpus 0-7')
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build zolt-cardsim zoltcard provider_bench zolt
exec python3 "$(dirname "$0")/group.py" "$build" "$@"
