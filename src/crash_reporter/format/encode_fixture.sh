#!/bin/sh
# Turns a text-format crash report into a report file: the header "crashrp" and version 1, then
# the binary message.   encode_fixture.sh <protoc> <proto dir> <input.txtpb> <output.crash>
set -eu
protoc=$1 protodir=$2 input=$3 output=$4
printf 'crashrp\001' > "$output.tmp"
"$protoc" --encode=crash.CrashReport -I"$protodir" "$protodir/CrashReport.proto" < "$input" >> "$output.tmp"
mv "$output.tmp" "$output"
