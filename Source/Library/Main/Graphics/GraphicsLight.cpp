// The light table (4,096 slots, handles of type 11 kept by the graphics core itself), the light
// pass that hands enabled lights to the device, and the renderers' three work buffers.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Memory/Memory.h"
#include "Main/System/Fatal.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Kovra {

// Keeps lights in a slot table and passes the enabled ones to the device. Allocation and deletion
// do not touch the device; they raise lightsChanged, and Graphics_ApplyLights later walks the
// table, numbers the enabled lights without gaps and clears the flag. A handle carries its slot
// and a check number, which Find compares before a record is used. The work buffers at the end are
// separate from the lights: they grow on demand and are freed together.
LIGHT_TABLE g_Lights{};

namespace {
constexpr uint32_t LIGHT_TYPE_TAG = 0x2C00;  // type 11 above the 10-bit check number

// The check number must equal the one stored at allocation, so a handle kept after its light was
// deleted fails even if the slot holds a new light, until the numbers come round again.
LIGHT_RECORD* Find(HANDLE_ID light) {
    if (light < 0 || Handle_TypeOf(light) != HTYPE_LIGHT) return nullptr;
    const int slot = Handle_SlotOf(light);
    if (slot >= LIGHT_SLOT_COUNT) return nullptr;
    LIGHT_RECORD* record = g_Lights.slots[slot];
    const int check = static_cast<int>((static_cast<uint32_t>(light) & HANDLE_CHECK_BITS) >> HANDLE_CHECK_SHIFT);
    return record && record->checkNumber == check ? record : nullptr;
}
}  // namespace

// Slots are handed out in rising order, and gaps are searched only once scanBound has reached the
// table's end. The type stays 0 from the zeroed memory, which the light pass skips, so the caller
// has to set one.
HANDLE_ID Graphics_Light_Allocate() {
    int slot = -1;
    if (g_Lights.scanBound >= LIGHT_SLOT_COUNT) {
        for (int i = 0; i < LIGHT_SLOT_COUNT; ++i)
            if (!g_Lights.slots[i]) {
                slot = i;
                break;
            }
        // Every slot holds a light: no further light can be made.
        if (slot < 0) return -1;
    } else {
        slot = g_Lights.scanBound;
    }
    auto* light = static_cast<LIGHT_RECORD*>(KV_ALLOC_ZEROED(sizeof(LIGHT_RECORD)));
    if (!light) System_Fatal_ExitWithMessage(u"ライト用のメモリの確保に失敗しました");
    LIGHT_PARAMS& p = light->params;
    p.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    p.specular = {1.0f, 1.0f, 1.0f, 1.0f};
    p.ambient = {0.33f, 0.33f, 0.33f, 0.33f};
    p.range = 2000.0f;
    p.falloff = 1.0f;
    p.attenuation0 = 0.1f;
    p.theta = 2.0f;
    p.phi = 2.0f;
    light->deviceIndex = -1;
    for (int& use : light->useShadowMap) use = 1;
    const int check = g_Lights.nextCheck;
    g_Lights.nextCheck = check >= 1022 ? 0 : check + 1;
    light->checkNumber = check;
    // Slot 5 with check number 3 gives 0x2C03 in the upper half, so the handle is 0x2C030005.
    light->handle = static_cast<HANDLE_ID>(static_cast<uint32_t>(slot) | ((static_cast<uint32_t>(check) | LIGHT_TYPE_TAG) << 16));
    g_Lights.slots[slot] = light;
    ++g_Lights.count;
    if (slot == g_Lights.scanBound) ++g_Lights.scanBound;
    light->enabled = 1;
    light->changed = 1;
    g_Graphics.lightsChanged = 1;
    g_Graphics.drawSettingsChanged = 1;
    return light->handle;
}

HANDLE_ID Graphics_Light_CreateDirectional(float x, float y, float z) {
    const HANDLE_ID handle = Graphics_Light_Allocate();
    LIGHT_RECORD* light = Find(handle);
    if (!light) return -1;
    light->params.type = 3;
    const float length = std::sqrt(x * x + y * y + z * z);
    light->params.direction = {x / length, y / length, z / length};
    return handle;
}

int Graphics_Light_Delete(HANDLE_ID handle) {
    LIGHT_RECORD* light = Find(handle);
    if (!light) return -1;
    const int slot = Handle_SlotOf(handle);
    --g_Lights.count;
    // The bound drops only when the table becomes empty through its top slot; otherwise it stays
    // and the passes step over the empty slots.
    if (g_Lights.count == 0 && slot == g_Lights.scanBound - 1) g_Lights.scanBound = 0;
    KV_FREE(light);
    g_Lights.slots[slot] = nullptr;
    g_Graphics.lightsChanged = 1;
    g_Graphics.drawSettingsChanged = 1;
    return 0;
}

int Graphics_Light_DeleteAllButDefault() {
    // Deleting the last light can set scanBound to 0, which ends this loop early with nothing left
    // to delete.
    for (int i = 0; i < g_Lights.scanBound && i < LIGHT_SLOT_COUNT; ++i)
        if (g_Lights.slots[i] && g_Lights.slots[i]->handle != g_Lights.defaultLight)
            Graphics_Light_Delete(g_Lights.slots[i]->handle);
    return 0;
}

int Graphics_ApplyLights() {
    // The lighting switch is sent on each call, even when no light has changed.
    Graphics_Device_SetLighting(g_Graphics.lightingDisabled ? 0 : 1);
    if (!g_Graphics.lightsChanged && !g_Lights.forceAll) return 0;
    const int previousHighest = g_Lights.highestIndex;
    g_Lights.usedIndexCount = 0;
    g_Lights.highestIndex = -1;
    int next = 0;
    for (int type : {3, 2, 1}) {
        for (int i = 0; i < g_Lights.scanBound && i < LIGHT_SLOT_COUNT; ++i) {
            LIGHT_RECORD* light = g_Lights.slots[i];
            if (!light || !light->enabled || light->params.type != type) continue;
            const int index = next++;
            if (index < LIGHT_INDEX_LIST_SIZE) g_Lights.indexList[index] = i;
            // With lights at 0, 1 and 2, removing the middle one moves the last to index 1, so it
            // is sent again although its values are unchanged. A disabled light keeps its old
            // deviceIndex, so enabling it again needs changed set.
            if (light->deviceIndex != index || light->changed || g_Lights.forceAll) {
                light->deviceIndex = index;
                light->changed = 0;
                Graphics_Device_SetLight(index, &light->params);
                Graphics_Device_EnableLight(index, 1);
            }
        }
    }
    g_Lights.usedIndexCount = next;
    g_Lights.highestIndex = next - 1;
    // In that example next is 2 and previousHighest is 2, so index 2 is switched off.
    for (int j = next; j <= previousHighest; ++j) Graphics_Device_EnableLight(j, 0);
    g_Graphics.lightsChanged = 0;
    g_Lights.forceAll = 0;
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Device_UpdateShadowMapParams();
    return 0;
}

int Graphics_WorkBuffer_Reserve(int index, size_t size) {
    if (index < 0 || index >= GRAPHICS_WORK_BUFFER_COUNT) return -1;
    if (g_Graphics.workBufferSizes[index] >= size) return 0;
    void* grown = Memory_Block_Reallocate(g_Graphics.workBuffers[index], size, __FILE__, __LINE__);
    if (!grown) return -1;
    // Pointer and size are stored only after success, so a failed growth leaves the old entry in
    // place. Callers must read the pointer again after a reserve that grew the buffer.
    g_Graphics.workBuffers[index] = grown;
    g_Graphics.workBufferSizes[index] = size;
    return 0;
}

int Graphics_WorkBuffer_FreeAll() {
    for (int i = 0; i < GRAPHICS_WORK_BUFFER_COUNT; ++i) {
        KV_FREE(g_Graphics.workBuffers[i]);
        g_Graphics.workBuffers[i] = nullptr;
        g_Graphics.workBufferSizes[i] = 0;
    }
    return 0;
}

}  // namespace Kovra
