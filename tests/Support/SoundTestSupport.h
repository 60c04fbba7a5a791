// Shared by the sound tests and benchmarks: WAVE files built byte by byte (every field, chunk
// order, odd sizes and pad bytes under the test's control) and sample helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

namespace kovra_test {

inline void PutLe16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// The body of a "fmt " chunk: 16 bytes, or 18 with the extra-size field. A block align or byte
// rate of -1 is computed from the other fields.
inline std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1,
                           int64_t average = -1, bool withExtraSize = false) {
    const uint32_t align = blockAlign < 0 ? channels * bits / 8u : static_cast<uint32_t>(blockAlign);
    std::string body;
    PutLe16(body, tag);
    PutLe16(body, channels);
    PutLe32(body, rate);
    PutLe32(body, average < 0 ? rate * align : static_cast<uint32_t>(average));
    PutLe16(body, align);
    PutLe16(body, bits);
    if (withExtraSize) PutLe16(body, 0);
    return body;
}

// A chunk with its header; an odd body gets its pad byte. `declaredSize` overrides the size field.
inline std::string Chunk(const std::string& id, const std::string& body, int64_t declaredSize = -1) {
    std::string out = id;
    PutLe32(out, declaredSize < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declaredSize));
    out += body;
    if (body.size() % 2) out += '\0';
    return out;
}

inline std::string Riff(const std::string& chunks, const std::string& form = "WAVE") {
    std::string out = "RIFF";
    PutLe32(out, static_cast<uint32_t>(4 + chunks.size()));
    return out + form + chunks;
}

inline std::string PcmWave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
    return Riff(Chunk("fmt ", FmtBody(1, channels, rate, bits)) + Chunk("data", data));
}

inline std::string Samples16(const std::vector<int16_t>& samples) {
    std::string out(samples.size() * 2, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline std::string Floats(const std::vector<float>& samples) {
    std::string out(samples.size() * 4, '\0');
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// `frames` frames of a sine of `hz` at `rate`, the same on every channel, at `amplitude`.
inline std::vector<int16_t> Sine(int frames, int channels, double hz, int rate, double amplitude = 16000) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return out;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether a captured log text holds the line.
// Runs a tool of the test set-up (sox, lame, oggenc); false when it fails.
inline bool RunTool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A 440 Hz sine made by sox as "in.wav" in the current directory, then encoded into `name` by the
// `encoder` command; the bytes of `name`, empty when a tool failed. sox runs repeatable (-R): its
// dither is otherwise seeded from the clock, and every run would encode a different file.
inline std::string EncodeSine(const std::string& name, const std::string& soxFormat, double seconds,
                              const std::string& encoder) {
    if (!RunTool("sox -R -n " + soxFormat + " in.wav synth " + std::to_string(seconds) + " sine 440") ||
        !RunTool(encoder))
        return {};
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Contains(const std::u16string& text, const char16_t* line) {
    return text.find(line) != std::u16string::npos;
}

}  // namespace kovra_test
