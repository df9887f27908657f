#!/usr/bin/env bash
# The main window's permission policy end to end: location and camera/microphone
# requests are allowed only while its page is on the start address's host (port
# and path not compared); other kinds are denied; windows opened by the page get
# no policy, so the engine's default (deny) applies. Runs inside the rig.
# Argument: the velto-work executable.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
APP=$1
WEB="https://$VELTO_WEB_HOST"
add_page app/work.html <"$FIX/driven.html"
start_app app.log

# The page's view of each request. Location: there is no location source here, so
# an allowed request still fails, with POSITION_UNAVAILABLE (2); PERMISSION_DENIED
# (1) is the refusal. Camera/microphone: NotAllowedError is the refusal; with no
# capture device at all the engine fails the call before it asks anyone.
PERM_STEPS='[
 {"name": "location", "js": "return await new Promise((done) => navigator.geolocation.getCurrentPosition(() => done(\"allowed\"), (e) => done(e.code === 1 ? \"denied\" : \"allowed\"), {timeout: 8000}))"},
 {"name": "media", "js": "if (!navigator.mediaDevices) return \"denied\"; const devices = await navigator.mediaDevices.enumerateDevices(); try { await navigator.mediaDevices.getUserMedia({audio: true, video: true}); return \"allowed\"; } catch (e) { if (e.name === \"NotAllowedError\") return \"denied\"; return devices.length ? \"allowed\" : \"no capture device\"; }"},
 {"name": "notification", "js": "return await Notification.requestPermission()"}]'
media_skipped=0
expect() { # expect WHERE REPORT LOCATION MEDIA
    check "$1: location" "$(result "$2" location)" "ok $3"
    local media
    media=$(result "$2" media)
    if [[ $media == "ok no capture device" ]]; then
        media_skipped=$((media_skipped + 1))
    else
        check "$1: camera and microphone" "$media" "ok $4"
    fi
    check "$1: notifications (another kind)" "$(result "$2" notification)" "ok denied"
}

r=$(drive main 1 "[{\"name\": \"open\", \"cmd\": \"velto_open_window\", \"args\": {\"url\": \"$WEB/shell_commands/driven.html?as=opened\", \"label\": \"private-opened\", \"title\": \"opened\"}}]")
check "open a window on the web host" "$(result "$r" open)" "ok null"
expect "main on the web host" "$(drive main 2 "$PERM_STEPS" "$WEB:8443/shell_commands/driven.html?as=alt")" allowed allowed
expect "opened window on the web host" "$(drive opened 1 "$PERM_STEPS")" denied denied
expect "main on the web host at another port" \
    "$(drive alt 1 "$PERM_STEPS" "https://a.b.$VELTO_DOMAIN/shell_commands/driven.html?as=sub")" allowed allowed
expect "main on another subdomain" \
    "$(drive sub 1 "$PERM_STEPS" "https://$VELTO_GLOBE_HOST/shell_commands/driven.html?as=globe")" denied denied
expect "main on the globe host" \
    "$(drive globe 1 "$PERM_STEPS" "https://other.example/shell_commands/driven.html?as=foreign")" denied denied
expect "main on a foreign host" "$(drive foreign 1 "$PERM_STEPS")" denied denied
if ((media_skipped)); then
    echo "note camera and microphone: no capture device here, so the engine answered $media_skipped request(s) before asking; not judged"
fi

finish
