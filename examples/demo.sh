#!/bin/sh
# Runs the example orchestra through the part of the pipeline that exists.
build=${1:-build}
here=$(dirname "$0")
"$build/orvane" -orc "$here/sine.saol" -verbose
