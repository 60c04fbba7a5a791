#!/usr/bin/env bash
# Checks that includes run down the layers (scripts/check-includes.sh), then builds and runs
# every test: the sanitized test build (AddressSanitizer + UBSan), the
# concurrency tests under ThreadSanitizer, and the Release build of the game and benchmarks,
# whose self-checks run once with a very short timing (all together, then each alone), and the
# fuzz targets of the readers of outside data for a short while each (clang).
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Headless, whatever a desktop's SDL settings say: on a real window or sound device the tests
# would show message boxes that wait for a click, and play through the speakers. The tests that
# need a real X server start their own under xvfb-run.
export SDL_VIDEODRIVER=offscreen
export SDL_AUDIODRIVER=dummy
# The blocks that system libraries keep to the end of a process (libdbus's on a desktop) are no
# leak of the engine's: suppressed in every sanitized run, the fuzz targets' included (ctest sets
# the same for each test), before any options the caller set.
export LSAN_OPTIONS="suppressions=$ROOT/tests/Support/lsan-system.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

echo "== includes"
"$ROOT/scripts/check-includes.sh"

echo "== test build (AddressSanitizer, UBSan)"
configure build/test -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=address -DKOVRA_BUILD_GAME=OFF -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/test" -j "$(jobs)"
(cd "$ROOT/build/test" && ctest --output-on-failure -j "$(jobs)")

echo "== concurrency tests (ThreadSanitizer)"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DKOVRA_SANITIZE=thread -DKOVRA_BUILD_GAME=OFF -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/tsan" -j "$(jobs)" --target kovra_concurrency_tests
(cd "$ROOT/build/tsan" && TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$(jobs)")

echo "== release build (game, benchmarks)"
# Only what the game and the smoke run need: the build tools and the shader check are the test
# build's.
configure build/release -DCMAKE_BUILD_TYPE=Release -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_BENCH=ON -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/release" -j "$(jobs)" --target hollowmere hollowmere_data kovra_bench
# In a folder of its own: the engine writes its log into the current folder.
SMOKE="$(mktemp -d)"
(cd "$SMOKE" && KOVRA_BENCH_SMOKE=1 "$ROOT/build/release/kovra_bench" --benchmark_min_time=0.001 >/dev/null)
rm -rf "$SMOKE"
echo "== each benchmark alone in a fresh process"
bash "$ROOT/scripts/bench-each.sh" "$ROOT/build/release/kovra_bench"
echo "== fuzzing the readers of outside data (clang, libFuzzer), briefly"
configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKOVRA_SANITIZE=address -DKOVRA_BUILD_FUZZ=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_GAME=OFF -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/fuzz" -j "$(jobs)" --target kovra_archive_fuzz kovra_archive_fuzz_seeds kovra_image_fuzz kovra_sound_fuzz \
  kovra_theora_fuzz kovra_avi_fuzz kovra_media_fuzz kovra_moviegen kovra_network_fuzz \
  kovra_shader_fuzz kovra_shader_fuzz_seeds kovra_stagemap_fuzz kovra_savedata_fuzz \
  kovra_graph_fuzz kovra_graph9_fuzz kovra_soundfile_fuzz kovra_udp_fuzz kovra_text_fuzz kovra_archivefile_fuzz
FUZZ="$ROOT/build/fuzz"
rm -rf "$FUZZ/archive-seeds"
mkdir -p "$FUZZ/archive-seeds"
"$FUZZ/fuzz/kovra_archive_fuzz_seeds" "$FUZZ/archive-seeds" >/dev/null
# fuzz <name> <seconds> [seed folders]: the corpus grows in build/fuzz/<name>-corpus. An input
# that runs longer than 10 s or takes the process past 768 MB counts as a fault.
fuzz() {
  local name="$1" seconds="$2"
  shift 2
  mkdir -p "$FUZZ/$name-corpus"
  # Run inside the build folder: the engine's log and the archive target's input file go to the
  # current folder.
  if ! (cd "$FUZZ" && "$FUZZ/fuzz/kovra_${name}_fuzz" -max_len=65536 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=768 -artifact_prefix="$FUZZ/$name-" \
      "$FUZZ/$name-corpus" "$@" >"$FUZZ/$name-fuzz.log" 2>&1); then
    tail -n 60 "$FUZZ/$name-fuzz.log"
    echo "fuzzing ($name) found a fault (the input is saved in $FUZZ)"
    exit 1
  fi
}
fuzz archive "${KOVRA_FUZZ_SECONDS:-25}" "$FUZZ/archive-seeds"
# Seeds of the image readers: the test fixtures (their TIFF files as they are, the game's
# screenshots made small), small pictures of every format and layout the readers take, made
# by ImageMagick, and the inputs fuzzing once found faults with (fuzz/seeds/image).
rm -rf "$FUZZ/image-seeds"
mkdir -p "$FUZZ/image-seeds"
SEEDS="$FUZZ/image-seeds"
cp "$ROOT"/tests/Fixtures/*.tif "$SEEDS/"
for f in "$ROOT"/tests/Fixtures/game/*.png; do
  convert "$f" -resize 24x18 "$SEEDS/$(basename "$f")"
done
PICTURE=(-size 13x7 gradient:red-blue)
ALPHA=(-size 13x7 gradient:'#ff000080'-'#0000ffff')
convert "${PICTURE[@]}" -type palette "$SEEDS/palette.bmp"
convert "${PICTURE[@]}" -type palette -compress RLE "$SEEDS/rle8.bmp"
convert "${PICTURE[@]}" -colors 16 -type palette "BMP3:$SEEDS/palette4.bmp"
convert "${PICTURE[@]}" "BMP3:$SEEDS/rgb24.bmp"
convert "${ALPHA[@]}" "$SEEDS/argb32.bmp"
convert "${PICTURE[@]}" -define bmp:subtype=RGB565 "$SEEDS/rgb565.bmp"
convert "${PICTURE[@]}" "$SEEDS/rgb24.tga"
convert "${ALPHA[@]}" -compress RLE "$SEEDS/rle32.tga"
convert "${PICTURE[@]}" -type palette "$SEEDS/palette.tga"
convert "${PICTURE[@]}" -colorspace gray -compress RLE "$SEEDS/gray-rle.tga"
convert "${PICTURE[@]}" "PNG8:$SEEDS/palette.png"
convert "${PICTURE[@]}" -type Grayscale -depth 8 "$SEEDS/gray.png"
convert "${PICTURE[@]}" -colorspace gray -depth 16 "$SEEDS/gray16.png"
convert "${ALPHA[@]}" "PNG32:$SEEDS/rgba.png"
convert "${ALPHA[@]}" -colorspace gray "$SEEDS/gray-alpha.png"
convert "${PICTURE[@]}" -depth 16 -interlace PNG "PNG48:$SEEDS/rgb16-interlaced.png"
convert "${PICTURE[@]}" -transparent red "PNG8:$SEEDS/palette-trns.png"
convert "${PICTURE[@]}" "$SEEDS/baseline.jpg"
convert "${PICTURE[@]}" -interlace JPEG "$SEEDS/progressive.jpg"
convert "${PICTURE[@]}" -colorspace gray "$SEEDS/gray.jpg"
convert "${PICTURE[@]}" -sampling-factor 2x2 "$SEEDS/subsampled.jpg"
for c in None LZW RLE Zip JPEG; do
  convert "${PICTURE[@]}" -compress "$c" "$SEEDS/rgb-$c.tif"
done
convert "${ALPHA[@]}" -compress LZW "$SEEDS/rgba.tif"
convert "${PICTURE[@]}" -monochrome -compress Group4 "$SEEDS/fax4.tif"
convert "${PICTURE[@]}" -monochrome -compress Fax "$SEEDS/fax3.tif"
convert "${PICTURE[@]}" -type palette -compress None "$SEEDS/palette.tif"
convert "${PICTURE[@]}" -define dds:compression=none "$SEEDS/plain.dds"
convert "${PICTURE[@]}" -define dds:compression=dxt1 "$SEEDS/dxt1.dds"
convert "${ALPHA[@]}" -define dds:compression=dxt5 "$SEEDS/dxt5.dds"
convert "${ALPHA[@]}" -define dds:compression=dxt3 "$SEEDS/dxt3.dds"
fuzz image "${KOVRA_FUZZ_SECONDS:-15}" "$FUZZ/image-seeds" "$ROOT/fuzz/seeds/image"
# Seeds of the sound decoders: PCM, float and compressed WAVE files made by sox, MPEG audio by
# lame, Ogg Vorbis by oggenc, all a fraction of a second long.
rm -rf "$FUZZ/sound-seeds"
mkdir -p "$FUZZ/sound-seeds"
SEEDS="$FUZZ/sound-seeds"
sox -R -n -r 8000 -b 16 -c 1 "$SEEDS/pcm16.wav" synth 0.02 sine 440
sox -R -n -r 11025 -b 8 -c 2 "$SEEDS/pcm8.wav" synth 0.02 sine 440
sox -R -n -r 8000 -e floating-point -b 32 -c 1 "$SEEDS/float.wav" synth 0.02 sine 440
for e in ima-adpcm ms-adpcm u-law a-law; do
  sox -R "$SEEDS/pcm16.wav" -e "$e" "$SEEDS/$e.wav"
done
sox -R -n -r 22050 -b 16 -c 1 "$SEEDS/tone.wav" synth 0.1 sine 440
lame --quiet -b 32 "$SEEDS/tone.wav" "$SEEDS/tone.mp3"
oggenc --quiet -q 0 -o "$SEEDS/tone.ogg" "$SEEDS/tone.wav"
rm "$SEEDS/tone.wav"
fuzz sound "${KOVRA_FUZZ_SECONDS:-10}" "$FUZZ/sound-seeds"
# Seeds of the movie decoder: the test movies (4:2:0, 4:2:2, 4:4:4, an offset picture, Vorbis
# tracks before and after the video, a frame repeated as zero-byte packets, a stream without
# frames), a few kilobytes each.
rm -rf "$FUZZ/theora-seeds"
mkdir -p "$FUZZ/theora-seeds"
"$FUZZ/kovra_moviegen" "$FUZZ/theora-seeds"
fuzz theora "${KOVRA_FUZZ_SECONDS:-6}" "$FUZZ/theora-seeds"
# Seeds of the AVI source: an AVI movie of each layout, and the headers fuzzing once found faults
# with (fuzz/seeds/avi), which libavformat reads too.
rm -rf "$FUZZ/avi-seeds"
mkdir -p "$FUZZ/avi-seeds"
"$FUZZ/kovra_moviegen" "$FUZZ/avi-seeds" avi
fuzz avi "${KOVRA_FUZZ_SECONDS:-6}" "$FUZZ/avi-seeds" "$ROOT/fuzz/seeds/avi"
rm -rf "$FUZZ/media-seeds"
mkdir -p "$FUZZ/media-seeds"
"$FUZZ/kovra_moviegen" "$FUZZ/media-seeds" av
fuzz media "${KOVRA_FUZZ_SECONDS:-6}" "$FUZZ/media-seeds" "$ROOT/fuzz/seeds/avi"
fuzz network "${KOVRA_FUZZ_SECONDS:-10}"
# Seeds of the shader container: the containers of the compiled-in shader packages.
rm -rf "$FUZZ/shader-seeds"
mkdir -p "$FUZZ/shader-seeds"
"$FUZZ/fuzz/kovra_shader_fuzz_seeds" "$FUZZ/shader-seeds"
fuzz shader "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/shader-seeds"
# Seeds of the stage maps: each floor file of the game, and each stage's floors in one input
# (separated by form feeds).
rm -rf "$FUZZ/stagemap-seeds"
mkdir -p "$FUZZ/stagemap-seeds"
for s in "$ROOT"/game/Data/map/stage*_1.csv; do
  stage="$(basename "$s" _1.csv)"
  sep=""
  for f in "$ROOT"/game/Data/map/"$stage"_*.csv; do printf "$sep"; cat "$f"; sep='\f'; done >"$FUZZ/stagemap-seeds/$stage"
done
fuzz stagemap "${KOVRA_FUZZ_SECONDS:-4}" "$ROOT/game/Data/map" "$FUZZ/stagemap-seeds"
fuzz savedata "${KOVRA_FUZZ_SECONDS:-2}" "$ROOT/fuzz/seeds/savedata"
# byte <value>: one byte, written by printf.
byte() { printf "\\x$(printf %02x "$(($1 & 255))")"; }
# Seeds of a picture loaded into a graph: each image seed behind a flags byte (no companion; the
# largest texture 2048, 64, 16 and 8 pixels in turn; every third with the transparent colour
# turned into alpha), and pictures with an "_a" companion behind their flags and the picture's
# length; fuzz/seeds/graph holds the inputs fuzzing once found faults with.
rm -rf "$FUZZ/graph-seeds"
mkdir -p "$FUZZ/graph-seeds"
i=0
for f in "$FUZZ"/image-seeds/* "$ROOT"/fuzz/seeds/image/*; do
  { byte $(((i % 4) * 2 | (i % 3 == 0 ? 16 : 0))); cat "$f"; } >"$FUZZ/graph-seeds/$(basename "$f")"
  i=$((i + 1))
done
for pair in rgba.png:gray.png palette.png:gray-alpha.png rgb24.bmp:palette.bmp baseline.jpg:gray.jpg rgb24.tga:rgb-LZW.tif; do
  color="$FUZZ/image-seeds/${pair%%:*}"
  size=$(stat -c %s "$color")
  { byte $((1 | (size & 6))); byte "$size"; byte $((size >> 8)); cat "$color" "$FUZZ/image-seeds/${pair##*:}"; } \
    >"$FUZZ/graph-seeds/alpha-${pair%%:*}"
done
fuzz graph "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/graph-seeds" "$ROOT/fuzz/seeds/graph"
fuzz graph9 "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/graph-seeds" "$ROOT/fuzz/seeds/graph"
# Seeds of a sound file loaded and played: each sound seed behind a flags byte (the four kinds of
# load in turn, every other looped).
rm -rf "$FUZZ/soundfile-seeds"
mkdir -p "$FUZZ/soundfile-seeds"
i=0
for f in "$FUZZ"/sound-seeds/*; do
  { byte $((i % 4 | (i % 2) * 4 | (i % 5) * 16)); cat "$f"; } >"$FUZZ/soundfile-seeds/$(basename "$f")"
  i=$((i + 1))
done
fuzz soundfile "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/soundfile-seeds"
# Seeds of UDP receive: datagrams over IPv4 and IPv6 into buffers of every kind, and with replaced
# senders of both families.
rm -rf "$FUZZ/udp-seeds"
mkdir -p "$FUZZ/udp-seeds"
{ byte 0; byte 5; printf hello; byte 1; byte 3; printf abc; byte 4; byte 2; printf hi; byte 0x19; byte 0; head -c 300 /dev/zero; } \
  >"$FUZZ/udp-seeds/plain"
{ byte 8; byte 4; printf four; byte 13; byte 1; printf x; byte 0; byte 0; } >"$FUZZ/udp-seeds/short-buffers"
{ byte 2; byte 3; byte 10; byte 0; byte 0; byte 1; head -c 12 /dev/zero; byte 0x39; byte 0x30; printf abc
  byte 3; byte 2; byte 0x20; byte 1; head -c 13 /dev/zero; byte 1; byte 0; byte 0; printf v6
  byte 0x82; byte 0; head -c 16 /dev/zero; byte 0xff; byte 0xff; } >"$FUZZ/udp-seeds/senders"
fuzz udp "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/udp-seeds"
# Seeds of drawn text: plain and Japanese (Shift-JIS), Korean, Chinese (Big5, GBK) texts with tabs,
# line feeds and per cent signs on every road and font, and a line longer than the format buffer.
rm -rf "$FUZZ/text-seeds"
mkdir -p "$FUZZ/text-seeds"
TEXT=$'Score %d: 100%\tOK\nNext line'
{ byte 0; byte 10; byte 20; printf '%s' "$TEXT"; } >"$FUZZ/text-seeds/plain"
{ byte 9; byte 0xf0; byte 110; printf '%s' "$TEXT"; } >"$FUZZ/text-seeds/format"
{ byte 0x31; byte 100; byte 0; byte 0xf8; byte 3; iconv -f UTF-8 -t SHIFT_JIS <<<$'残り時間\tあと３０秒\n次のステージへ'; } \
  >"$FUZZ/text-seeds/sjis-width"
{ byte 0x02; byte 0; byte 0; iconv -f UTF-8 -t CP949 <<<'한국어 텍스트 %'; } >"$FUZZ/text-seeds/korean"
{ byte 0x43; byte 0x7f; byte 100; iconv -f UTF-8 -t BIG5 <<<'繁體中文'; } >"$FUZZ/text-seeds/big5"
{ byte 0xa4; byte 0x80; byte 0x80; iconv -f UTF-8 -t GBK <<<'简体中文'; } >"$FUZZ/text-seeds/gbk"
{ byte 0x18; byte 0; byte 0; for _ in $(seq 30); do printf 'log line\twith a tab, '; iconv -f UTF-8 -t SHIFT_JIS <<<'ログ'; done; } \
  >"$FUZZ/text-seeds/console"
{ byte 0x05; byte 0; byte 50; head -c 2100 /dev/zero | tr '\0' 'W'; } >"$FUZZ/text-seeds/long"
fuzz text "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/text-seeds"
# Seeds of the archive lookup: the archive seeds' archives behind a path inside them.
rm -rf "$FUZZ/archivefile-seeds"
mkdir -p "$FUZZ/archivefile-seeds"
"$FUZZ/fuzz/kovra_archive_fuzz_seeds" "$FUZZ/archivefile-seeds" lookup >/dev/null
fuzz archivefile "${KOVRA_FUZZ_SECONDS:-4}" "$FUZZ/archivefile-seeds"
echo "== all tests passed"
