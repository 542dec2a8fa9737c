#!/usr/bin/env bash
# Fails when a part of the peer messenger includes a part above it (README, "peers/: the messenger
# and its parts"): the parts call upwards only through handler interfaces and signals.
set -euo pipefail
cd "$(dirname "$0")/../peers"

parts="PeerMessenger PeerListener HeldClaims PeerDialler PeerSendQueue MessagingConnections PeerNegotiation PeerShareExchange PeerConnections"
# The parts each one may include.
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

status=0
for part in $parts; do
  for file in "$part.h" "$part.cpp"; do
    [ -f "$file" ] || continue
    for included in $(grep -oE '^#include "peers/[A-Za-z]+\.h"' "$file" | sed -E 's#.*peers/([A-Za-z]+)\.h"#\1#'); do
      [ "$included" = "$part" ] && continue
      case " $parts " in *" $included "*) ;; *) continue ;; esac
      case " ${allowed[$part]} " in
        *" $included "*) ;;
        *) echo "peers/$file includes $included, a part it may not call directly" >&2; status=1 ;;
      esac
    done
  done
done
exit $status
