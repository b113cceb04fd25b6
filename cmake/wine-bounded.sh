#!/bin/sh
# wine-bounded.sh WINE PROGRAM [ARG...]: runs PROGRAM under WINE, as CTest's
# emulator for the Win32 build, so that the Windows processes of the run
# end with this script, however it ends.
#
# `wine` starts the program as a process of its own, not a child: CTest,
# killing the script and its children on a test's TIMEOUT, would leave the
# program running (holding the test's output, so CTest waits for ever).
# When the wineserver dies (Wine 8's can abort on an assertion on a busy
# machine), every Windows process of the prefix blocks for ever, and no
# Windows call can end them. Both stay in the process group of `wine`, so
# a watcher outside CTest's reach ends that group once the script is gone.
set -u
# (An asynchronous command's input would be the null device.)
exec 3<&0
setsid "$@" <&3 3<&- &
run=$!
exec 3<&-
# The watcher is a grandchild, adopted by init: CTest's kill misses it. It
# holds none of the test's output.
(
  (
    while kill -0 "$run" 2>/dev/null && kill -0 $$ 2>/dev/null; do sleep 1; done
    kill -s KILL -- "-$run" 2>/dev/null
  ) </dev/null >/dev/null 2>&1 &
)
wait "$run"
