#!/bin/sh
# Builds one Mach-O fixture library and its oracle texts.
# usage: build_fixture.sh <llvm-bin-suffix> <target> <output.dylib> <extra flags> <sources...>
set -e
suffix="$1"; target="$2"; out="$3"; flags="$4"; shift 4
# shellcheck disable=SC2086
clang$suffix -target "$target" -fuse-ld=lld -nostdlib -dynamiclib -Wl,-undefined,dynamic_lookup -Wl,--icf=all \
  -O1 $flags -o "$out" "$@"
for what in private-headers section-headers rebase bind unwind-info objc-meta-data; do
  llvm-objdump$suffix --macho --$what "$out" > "$out.$what.txt"
done
llvm-objdump$suffix --macho -d "$out" > "$out.disassembly.txt"
llvm-nm$suffix -n "$out" > "$out.nm.txt"
