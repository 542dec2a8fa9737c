#!/usr/bin/env bash
# Fails when a file of peers/ or store/ includes one of a folder it may not use (see each folder's
# README.md), or when a part of the peer messenger includes a part above it (README, "peers/: the
# messenger and its parts"): folders and parts call upwards only through handler interfaces and signals.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# The folders each folder may include, "top" being the library's own folder. A header follows them
# without exception; a few sources reach one folder further, each named with the reason below.
declare -A uses=(
  [peers/wire]=""
  [peers/admission]=""
  [peers/connections]="admission"
  [peers/top]="wire admission connections"
  [peers/dnet]="top wire admission connections"
  [store/base]=""
  [store/memory]="base"
  [store/graph]="base memory"
  [store/streams]="base"
  [store/save]="base memory graph streams"
  [store/top]="base memory graph streams save"
)
# Text from bytes follows the user's choice of encoding, kept by a store handler above it.
# An item pool's slots are sized for an item.
# The saver logs what it did through the store's log, which names items.
exceptions=" store/base/ToQString.cpp:top store/memory/ItemPool.cpp:graph store/save/DataSaver.cpp:top "

for library in peers store; do
  while IFS= read -r -d '' file; do
    relative=${file#"$library"/}
    folder=top
    [[ $relative == */* ]] && folder=${relative%%/*}
    [ -n "${uses[$library/$folder]+set}" ] || { echo "$file: $library/$folder is no known folder" >&2; status=1; continue; }
    for included in $(grep -oE "^#include \"$library/[A-Za-z_/]+\.h\"" "$file" | sed -E "s#^\#include \"$library/([A-Za-z_/]+)\.h\"#\1#"); do
      target=top
      [[ $included == */* ]] && target=${included%%/*}
      [ "$target" = "$folder" ] && continue
      case " ${uses[$library/$folder]} " in *" $target "*) continue ;; esac
      case "$exceptions" in *" $file:$target "*) continue ;; esac
      echo "$file includes $library/$included.h: $library/$folder may not use $library/$target" >&2
      status=1
    done
  done < <(find "$library" -name '*.h' -print0 -o -name '*.cpp' -print0)
done

# Inside the messenger, each part knows only the parts below it.
parts="PeerMessenger PeerListener HeldClaims PeerDialler PeerSendQueue MessagingConnections PeerNegotiation PeerShareExchange PeerConnections"
declare -A allowed=(
  [PeerMessenger]="$parts"
  [PeerDialler]="PeerConnections PeerListener"
  [PeerListener]="PeerConnections"
  [HeldClaims]="PeerConnections"
  [PeerSendQueue]="PeerConnections"
  [MessagingConnections]="PeerConnections"
  [PeerNegotiation]="PeerConnections"
  [PeerShareExchange]="PeerConnections"
  [PeerConnections]=""
)
for part in $parts; do
  for file in $(find peers -name "$part.h" -o -name "$part.cpp"); do
    for included in $(grep -oE '^#include "peers/([a-z]+/)?[A-Za-z]+\.h"' "$file" | sed -E 's#.*/([A-Za-z]+)\.h"#\1#'); do
      [ "$included" = "$part" ] && continue
      case " $parts " in *" $included "*) ;; *) continue ;; esac
      case " ${allowed[$part]} " in
        *" $included "*) ;;
        *) echo "$file includes $included, a part it may not call directly" >&2; status=1 ;;
      esac
    done
  done
done
exit $status
