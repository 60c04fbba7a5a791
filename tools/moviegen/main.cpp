// kovra_moviegen: writes the test movies into a folder (the tests make their own in-process; this
// gives the fuzzer its seeds and a person something to play).
//   kovra_moviegen FOLDER        the Ogg Theora movies
//   kovra_moviegen FOLDER avi    the uncompressed AVI movies, one per layout
//   kovra_moviegen FOLDER av     MP4 (H.264, AAC; and H.264 with B frames under an edit list that
//                                starts past a key frame), WebM (VP8 with Vorbis, and with Opus;
//                                VP9 at an odd width; VP9 whose duration ends inside its last
//                                frame), Matroska (VP9; and written as a stream, without an index)
#include "moviegen/AvGen.h"
#include "moviegen/AviGen.h"
#include "moviegen/MovieGen.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && (std::string(argv[2]) == "avi" || std::string(argv[2]) == "av"))) {
        std::fprintf(stderr, "usage: kovra_moviegen FOLDER [avi|av]\n");
        return 2;
    }
    using namespace moviegen;
    const std::string folder = argv[1];
    if (argc == 3 && std::string(argv[2]) == "av") {
        struct Named {
            const char* name;
            AvContainer container;
            bool opus;
            AvVideo video = AvVideo::kDefault;
            int width = 32, height = 24;
        };
        bool ok = true;
        for (const Named& m : {Named{"h264-aac.mp4", AvContainer::kMp4, false}, Named{"vp8-vorbis.webm", AvContainer::kWebm, false},
                               Named{"vp8-opus.webm", AvContainer::kWebm, true}, Named{"vp9.mkv", AvContainer::kMkv, false},
                               Named{"vp9-odd.webm", AvContainer::kWebm, false, AvVideo::kVp9, 33, 18}}) {
            AvSpec spec;
            spec.container = m.container;
            spec.video = m.video;
            spec.width = m.width;
            spec.height = m.height;
            spec.frames = 4;
            spec.audio = m.container != AvContainer::kMkv;
            spec.opus = m.opus;
            const auto bytes = MakeAvMovie(spec);
            ok = !bytes.empty() && WriteFile(folder + "/" + m.name, bytes) && ok;
        }
        AvSpec edit, end, streamed;
        edit.bFrames = true;
        edit.fpsNumerator = 1;
        edit.keyInterval = 3;
        edit.leadMs = 4000;
        edit.frames = 6;
        end.container = AvContainer::kWebm;
        end.video = AvVideo::kVp9;
        end.durationInLastFrame = true;
        streamed.container = AvContainer::kMkv;
        streamed.unindexed = true;
        end.frames = streamed.frames = 4;
        for (auto [name, spec] : {std::pair{"edit.mp4", edit}, std::pair{"end.webm", end}, std::pair{"streamed.mkv", streamed}}) {
            spec.width = 32;
            spec.height = 24;
            const auto bytes = MakeAvMovie(spec);
            ok = !bytes.empty() && WriteFile(folder + "/" + name, bytes) && ok;
        }
        return ok ? 0 : 1;
    }
    if (argc == 3) {
        bool ok = true;
        for (AviFormat format : kAllAviFormats) {
            AviSpec spec;
            spec.format = format;
            spec.width = 13;
            spec.height = 6;
            spec.frames = 3;
            spec.audio = format == AviFormat::kRGB24;
            spec.audioRate = 8000;
            ok = WriteFile(folder + "/" + AviFormatName(format) + ".avi", MakeAvi(spec)) && ok;
        }
        return ok ? 0 : 1;
    }
    struct Named {
        const char* name;
        MovieSpec spec;
    };
    MovieSpec base;
    base.width = 32;
    base.height = 32;
    base.frames = 6;
    base.keyframeInterval = 3;
    Named movies[7] = {{"plain420.ogv", base},     {"c422.ogv", base},         {"c444.ogv", base},
                       {"offset.ogv", base},       {"vorbis-first.ogv", base}, {"vorbis-after.ogv", base},
                       {"repeat422.ogv", base}};
    movies[1].spec.chroma = Chroma::k422;
    movies[2].spec.chroma = Chroma::k444;
    movies[3].spec.picX = 6;
    movies[3].spec.picY = 10;
    movies[3].spec.fpsNumerator = 24000;
    movies[3].spec.fpsDenominator = 1001;
    movies[4].spec.audio = Audio::kBeforeVideo;
    movies[5].spec.audio = Audio::kAfterVideo;
    movies[5].spec.fpsNumerator = 15;
    // Frame 2 shown again by frames 3 and 4 as zero-byte packets.
    movies[6].spec.chroma = Chroma::k422;
    movies[6].spec.frames = 8;
    movies[6].spec.keyframeInterval = 4;
    movies[6].spec.repeatFrame = 2;
    movies[6].spec.repeatCount = 2;
    bool ok = true;
    for (const Named& m : movies) {
        const auto bytes = MakeMovie(m.spec);
        ok = !bytes.empty() && WriteFile(folder + "/" + m.name, bytes) && ok;
    }
    ok = WriteFile(folder + "/no-frames.ogv", MakeHeadersOnly(base)) && ok;
    if (!ok) std::fprintf(stderr, "kovra_moviegen: could not write every movie into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
