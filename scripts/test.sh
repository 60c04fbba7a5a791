#!/usr/bin/env bash
# Builds and runs every test: the sanitized test build (AddressSanitizer + UBSan), the
# concurrency tests under ThreadSanitizer, and the Release build of the game and benchmarks,
# whose self-checks run once with a very short timing, and the fuzz targets of the archive
# reader, the image readers, the sound decoders, the Theora movie decoder, the AVI source and the
# network receive path for a short while (clang).
source "$(dirname "$0")/common.sh"
install_missing_packages "${KOVRA_PACKAGES[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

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
KOVRA_BENCH_SMOKE=1 "$ROOT/build/release/kovra_bench" --benchmark_min_time=0.001 >/dev/null
echo "== fuzzing the archive reader, the image readers, the sound decoders, the movie decoder, the AVI source, the libavformat source and the network receive path (clang, libFuzzer), briefly"
configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKOVRA_SANITIZE=address -DKOVRA_BUILD_FUZZ=ON -DKOVRA_BUILD_TESTS=OFF -DKOVRA_BUILD_GAME=OFF -DKOVRA_WERROR=ON
cmake --build "$ROOT/build/fuzz" -j "$(jobs)" --target kovra_archive_fuzz kovra_archive_fuzz_seeds kovra_image_fuzz kovra_sound_fuzz \
  kovra_theora_fuzz kovra_avi_fuzz kovra_media_fuzz kovra_moviegen kovra_network_fuzz \
  kovra_shader_fuzz kovra_shader_fuzz_seeds kovra_stagemap_fuzz kovra_savedata_fuzz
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
echo "== all tests passed"
