#!/bin/sh
# Turns a text-format crash report into a report file: the header "crashrp" and version 1, then
# the binary message.   encode_fixture.sh <protoc> <proto dir> <input.txtpb> <output.crash>
set -eu
protoc=$1 protodir=$2 input=$3 output=$4
printf 'crashrp\001' > "$output.tmp"
# Some fixtures lack required fields on purpose (the decoder's refusals are tested with them), so
# protoc's note about it is shown only when the encoding fails.
if ! "$protoc" --encode=crash.CrashReport -I"$protodir" "$protodir/CrashReport.proto" < "$input" \
    >> "$output.tmp" 2> "$output.log"; then
  cat "$output.log" >&2
  exit 1
fi
rm -f "$output.log"
mv "$output.tmp" "$output"
