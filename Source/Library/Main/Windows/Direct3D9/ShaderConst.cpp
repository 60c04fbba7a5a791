// The Direct3D 9 shader-constant manager. Each of four sets keeps its own values per kind; the
// device holds, register by register, the value of the highest active set that has written it,
// and only ranges whose owner or value changes are sent.
#include "Main/Windows/Direct3D9/Shader.h"

#include <bitset>
#include <cstring>

namespace Kovra {

// Resolves four layers of shader constants into the single register file of the device. Write
// stores a set's values and claims registers, ReleaseRange hands them down to lower sets, and
// SelectSets works out ownership anew when the active mask changes. Gather picks each register's
// value from its owner's block, so the owner table must be current before values are gathered and
// sent. InitSets has to run before the others.
D3D9_SHADER_CONSTANT_SETS g_D3D9ShaderConstants{};

namespace {

// Registers per kind; at 16 bytes each, the 256 vertex float registers fill the 4096-byte value
// arrays exactly.
constexpr int kRegisters[6] = {256, 16, 16, 224, 16, 16};
constexpr int kBytes[6] = {16, 16, 4, 16, 16, 4};

// count is in registers, not bytes or components: 2 float registers mean 8 floats, while a boolean
// register is one 4-byte BOOL.
void Send(int kind, int first, const void* values, int count) {
    const auto f = static_cast<win::UINT>(first);
    const auto n = static_cast<win::UINT>(count);
    switch (kind) {
    case D3D9_CONST_VERTEX_FLOAT: D3D9Api_Device_SetVertexShaderConstantF(f, static_cast<const float*>(values), n); break;
    case D3D9_CONST_VERTEX_INT: D3D9Api_Device_SetVertexShaderConstantI(f, static_cast<const int*>(values), n); break;
    case D3D9_CONST_VERTEX_BOOL:
        D3D9Api_Device_SetVertexShaderConstantB(f, static_cast<const win::BOOL*>(values), n);
        break;
    case D3D9_CONST_PIXEL_FLOAT: D3D9Api_Device_SetPixelShaderConstantF(f, static_cast<const float*>(values), n); break;
    case D3D9_CONST_PIXEL_INT: D3D9Api_Device_SetPixelShaderConstantI(f, static_cast<const int*>(values), n); break;
    default: D3D9Api_Device_SetPixelShaderConstantB(f, static_cast<const win::BOOL*>(values), n); break;
    }
}

// The owners' values of a range, zero where no set owns the register.
void Gather(const D3D9_SHADER_CONSTANT_SETS* sets, int kind, int first, int count, uint8_t* out) {
    const int bytes = kBytes[kind];
    for (int r = first; r < first + count; ++r) {
        const uint8_t owner = sets->owner[kind][r];
        uint8_t* to = out + static_cast<size_t>(r - first) * bytes;
        if (owner == D3D9_CONST_NO_OWNER)
            std::memset(to, 0, static_cast<size_t>(bytes));
        else
            std::memcpy(to, sets->blocks[kind][owner].values + static_cast<size_t>(r) * bytes, static_cast<size_t>(bytes));
    }
}

}  // namespace

// Adding [4, 6) to the runs [0, 4) and [6, 8) leaves the single run [0, 8); cutting [2, 3) from
// that gives [0, 2) and [3, 8). At most 128 separate runs fit in 256 registers, so the runs array
// cannot overflow.
int Graphics_D3D9_ShaderConst_UpdateRunList(D3D9_SHADER_CONSTANT_BLOCK* block, int add, int first, int count) {
    if (count <= 0) return 0;
    // The runs as one bit per register: maximal stretches of set bits are exactly the sorted,
    // disjoint, never-touching runs, so adding merges neighbours and cutting splits runs.
    std::bitset<256> bits;
    for (int i = 0; i < block->runCount; ++i)
        for (int r = block->runs[i].first; r < block->runs[i].end; ++r) bits.set(static_cast<size_t>(r));
    // Registers from 256 up are ignored, but first must not be negative, because bitset's set
    // throws for an index out of range.
    for (int r = first; r < first + count && r < 256; ++r) bits.set(static_cast<size_t>(r), add != 0);
    block->runCount = 0;
    for (int r = 0; r < 256;) {
        if (!bits.test(static_cast<size_t>(r))) {
            ++r;
            continue;
        }
        const int start = r;
        while (r < 256 && bits.test(static_cast<size_t>(r))) ++r;
        block->runs[block->runCount++] = {static_cast<uint16_t>(start), static_cast<uint16_t>(r)};
    }
    return 0;
}

int Graphics_D3D9_ShaderConst_InitSets(D3D9_SHADER_CONSTANT_SETS* sets) {
    std::memset(sets, 0, sizeof(*sets));
    // A zeroed table would name set 0 as the owner of every register.
    std::memset(sets->owner, D3D9_CONST_NO_OWNER, sizeof(sets->owner));
    for (int kind = 0; kind < 6; ++kind) {
        for (D3D9_SHADER_CONSTANT_BLOCK& block : sets->blocks[kind]) {
            block.registerCount = kRegisters[kind];
            block.bytesPerRegister = kBytes[kind];
        }
        sets->device[kind].registerCount = kRegisters[kind];
        sets->device[kind].bytesPerRegister = kBytes[kind];
    }
    return 0;
}

// The range is not checked here, so callers keep first + count within the kind's register count.
void Graphics_D3D9_ShaderConst_Upload(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int first, const void* values,
                                      int count) {
    if (!D3D9Api_Device_Exists() || count <= 0) return;
    uint8_t gathered[4096];
    if (!values) {
        Gather(sets, kind, first, count, gathered);
        values = gathered;
    }
    if (g_Graphics.programmableShaders) Send(kind, first, values, count);
    std::memcpy(sets->device[kind].values + static_cast<size_t>(first) * kBytes[kind], values,
                static_cast<size_t>(count) * kBytes[kind]);
}

// An inactive set only stores its values; they reach the device once SelectSets makes the set an
// owner. SelectSets goes by the run list, so it passes over registers that were written with
// addRun 0 and never recorded.
int Graphics_D3D9_ShaderConst_Write(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int set, int first, const void* values,
                                    int count, int addRun) {
    D3D9_SHADER_CONSTANT_BLOCK& block = sets->blocks[kind][set];
    if (addRun) Graphics_D3D9_ShaderConst_UpdateRunList(&block, 1, first, count);
    std::memcpy(block.values + static_cast<size_t>(first) * kBytes[kind], values, static_cast<size_t>(count) * kBytes[kind]);
    bool higher = false;
    for (int r = first; r < first + count; ++r) {
        sets->used[kind][set][r] = 1;
        if (!sets->setActive[set]) continue;
        uint8_t& owner = sets->owner[kind][r];
        if (owner == D3D9_CONST_NO_OWNER || owner <= set)
            owner = static_cast<uint8_t>(set);
        else
            higher = true;
    }
    // Sending the caller's values would overwrite registers a higher set owns, so a mixed range is
    // gathered by owner: when set 0 writes 4 to 7 while set 2 owns 6, the device gets set 0's 4, 5
    // and 7 and set 2's 6.
    if (sets->setActive[set]) Graphics_D3D9_ShaderConst_Upload(sets, kind, first, higher ? nullptr : values, count);
    return 0;
}

int Graphics_D3D9_ShaderConst_ReleaseRange(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int set, int first, int count) {
    Graphics_D3D9_ShaderConst_UpdateRunList(&sets->blocks[kind][set], 0, first, count);
    bool passed = false;
    for (int r = first; r < first + count; ++r) {
        sets->used[kind][set][r] = 0;
        uint8_t& owner = sets->owner[kind][r];
        if (owner != set) continue;
        owner = D3D9_CONST_NO_OWNER;
        for (int lower = set - 1; lower >= 0; --lower)
            if (sets->used[kind][lower][r]) {
                owner = static_cast<uint8_t>(lower);
                passed = true;
                break;
            }
    }
    // One register passed on is enough to resend the whole range, with zeros for those left
    // unowned. If none passed, nothing is sent and the device keeps its old values.
    if (passed) Graphics_D3D9_ShaderConst_Upload(sets, kind, first, nullptr, count);
    return 0;
}

int Graphics_D3D9_ShaderConst_SelectSets(D3D9_SHADER_CONSTANT_SETS* sets, int mask) {
    if (!D3D9Api_Device_Exists()) return -1;
    if (mask == sets->activeMask) return 0;
    sets->activeMask = mask;
    for (int s = 0; s < 4; ++s) sets->setActive[s] = (mask >> s) & 1;
    for (int kind = 0; kind < 6; ++kind) {
        uint8_t next[256];
        std::memset(next, D3D9_CONST_NO_OWNER, sizeof(next));
        // Sets are visited in rising order, so a higher one overwrites a lower one. With mask 5,
        // set 0 holding registers 0 to 3 and set 2 holding 2 to 5, next starts 0, 0, 2, 2, 2, 2;
        // coming from mask 1, only 2 to 5 are sent, as one range.
        for (int s = 0; s < 4; ++s) {
            if (!sets->setActive[s]) continue;
            const D3D9_SHADER_CONSTANT_BLOCK& block = sets->blocks[kind][s];
            for (int i = 0; i < block.runCount; ++i)
                for (int r = block.runs[i].first; r < block.runs[i].end; ++r) next[r] = static_cast<uint8_t>(s);
        }
        // The ranges whose new owner is a set and differs from the old one.
        const int registers = kRegisters[kind];
        bool changed[256];
        // A register left without an owner does not count as changed, so nothing is sent for it
        // and the device keeps its last value.
        for (int r = 0; r < registers; ++r) changed[r] = next[r] != D3D9_CONST_NO_OWNER && next[r] != sets->owner[kind][r];
        // This sits between the two loops because changed needs the old owners and Gather below
        // reads the new ones.
        std::memcpy(sets->owner[kind], next, sizeof(next));
        for (int r = 0; r < registers;) {
            if (!changed[r]) {
                ++r;
                continue;
            }
            const int start = r;
            while (r < registers && changed[r]) ++r;
            uint8_t values[4096];
            Gather(sets, kind, start, r - start, values);
            Send(kind, start, values, r - start);
            std::memcpy(sets->device[kind].values + static_cast<size_t>(start) * kBytes[kind], values,
                        static_cast<size_t>(r - start) * kBytes[kind]);
        }
    }
    return 0;
}

}  // namespace Kovra
