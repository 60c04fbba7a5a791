// Shader handles (made directly or by a loading job), shader selection and shader textures;
// vertex, index and constant buffers with their kept copies; shadow-map entries with their light
// basis and matrices.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Mask/Mask.h"
#include "Main/Memory/Memory.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

namespace {
// Finds an entry and checks its type before the cast, which relies on each entry type beginning
// with the common header. Negative handles, other types and missing entries give null, and so do
// entries still loading unless acceptLoading is set.
template <class Entry>
Entry* LookupTyped(HANDLE_ID handle, int type, int acceptLoading) {
    if (handle < 0 || Handle_TypeOf(handle) != type) return nullptr;
    HANDLE_ENTRY_HEADER* entry = Handle_Entry_Lookup(handle);
    if (!entry || (!acceptLoading && Handle_Entry_IsLoading(handle) != 0)) return nullptr;
    return reinterpret_cast<Entry*>(entry);
}

BUFFER_ENTRY* LookupBuffer(HANDLE_ID handle, int type) { return LookupTyped<BUFFER_ENTRY>(handle, type, 0); }

// Runs the creation that Graphics_CreateShaderHandle queued. The parameters carry no names or
// types, so they must be read in the order they were written there: shader, kind, code, size, own
// flag.
int ShaderJob(ASYNC_JOB* job) {
    int offset = 0;
    const HANDLE_ID shader = Async_Param_GetInt(job->params, offset);
    const int kind = Async_Param_GetInt(job->params, offset);
    const void* code = Async_Param_GetPointer(job->params, offset);
    const int size = Async_Param_GetInt(job->params, offset);
    const int own = Async_Param_GetInt(job->params, offset);
    const int result = Graphics_Device_CreateShader(shader, kind, code, size, own, job);
    // The loading mark is taken off before a failed handle is deleted. The creator was given the
    // handle long before, so the handle's disappearance is how it can learn of the failure.
    Handle_Entry_EndAsyncLoad(shader);
    if (result < 0) Handle_Entry_Delete(shader);
    return 0;
}
}  // namespace

SHADER_ENTRY* Graphics_GetShaderEntry(HANDLE_ID shader, int acceptLoading) {
    return LookupTyped<SHADER_ENTRY>(shader, HTYPE_SHADER, acceptLoading);
}

SHADOWMAP_ENTRY* Graphics_GetShadowMapEntry(HANDLE_ID shadowMap, int acceptLoading) {
    return LookupTyped<SHADOWMAP_ENTRY>(shadowMap, HTYPE_SHADOWMAP, acceptLoading);
}

// Makes the handle first, then the shader, either at once or through a job. A set ownFlag hands
// the code block over: failures before the device call free it here, and after that the block goes
// along with the flag. A non-null context means the call already comes from a loading job, so it
// does not start another.
HANDLE_ID Graphics_CreateShaderHandle(int kind, const void* code, int size, int ownFlag, int async, void* context) {
    // Under the software renderer Graphics_Device_IsReady answers -1 (no device to check), and
    // programmable shaders are off: no shader can be made.
    const bool ready = Graphics_Device_IsReady() != 0 && g_Graphics.programmableShaders && g_Graphics.initialised;
    if (!ready || !code || size <= 0) {
        if (ownFlag) KV_FREE(const_cast<void*>(code));
        return -1;
    }
    // Inside a loading job the handle is created with the loading flag, which is why
    // Handle_Entry_EndAsyncLoad follows the device call below.
    const HANDLE_ID shader = Handle_Entry_Create(HTYPE_SHADER, context ? 1 : 0, -1);
    if (shader < 0) {
        if (ownFlag) KV_FREE(const_cast<void*>(code));
        return -1;
    }
    if (async && !context) {
        // Writing to a null buffer only adds up the size. The four integers and one pointer must
        // match the five values written once the job exists.
        int bytes = 0;
        for (int i = 0; i < 4; ++i) Async_Param_PutInt(nullptr, bytes, 0);
        Async_Param_PutPointer(nullptr, bytes, nullptr);
        ASYNC_JOB* job = Async_Job_Allocate(bytes);
        if (!job) {
            Handle_Entry_Delete(shader);
            if (ownFlag) KV_FREE(const_cast<void*>(code));
            return -1;
        }
        int offset = 0;
        Async_Param_PutInt(job->params, offset, shader);
        Async_Param_PutInt(job->params, offset, kind);
        // Only the pointer travels with the job, not the code itself. If ownFlag is 0, the
        // caller's memory has to stay valid until the job has run.
        Async_Param_PutPointer(job->params, offset, code);
        Async_Param_PutInt(job->params, offset, size);
        Async_Param_PutInt(job->params, offset, ownFlag);
        job->process = ShaderJob;
        // The handle is marked as loading before the job is submitted. The other way round, the
        // job could finish and clear the mark before it was set.
        Handle_Entry_BeginAsyncLoad(shader, job->slot);
        Async_Job_Submit(job);
        // The handle is returned before the result is known. Until the job ends, lookups that do
        // not accept loading entries refuse it.
        return shader;
    }
    const int result = Graphics_Device_CreateShader(shader, kind, code, size, ownFlag, context);
    if (context) Handle_Entry_EndAsyncLoad(shader);
    if (result < 0) {
        Handle_Entry_Delete(shader);
        return -1;
    }
    return shader;
}

// Kind 0 is the value SelectPixelShader asks for. The caller keeps the code block, and with
// asynchronous loading on by default it must remain valid after this returns.
HANDLE_ID CreatePixelShaderFromMemory(const void* code, int size) {
    return Graphics_CreateShaderHandle(0, code, size, 0, System_AsyncDefault_Get(), nullptr);
}

namespace {
int SelectShader(HANDLE_ID shader, int kind, HANDLE_ID& selected) {
    // Zero or a negative handle clears the selection and succeeds.
    if (shader <= 0) {
        selected = 0;
        return 0;
    }
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 0);
    // A shader of the other kind, or one still loading, is refused and the earlier selection
    // stays.
    if (!entry || entry->kind != kind) return -1;
    selected = shader;
    return 0;
}
}  // namespace

int SelectVertexShader(HANDLE_ID shader) { return SelectShader(shader, 1, g_Graphics.vertexShader); }
int SelectPixelShader(HANDLE_ID shader) { return SelectShader(shader, 0, g_Graphics.pixelShader); }

// Takes a graph or a shadow map. The value -1 empties the slot, which is stored as 0, and a
// refused handle leaves the slot as it was.
int BindShaderTexture(int slot, HANDLE_ID handle) {
    if (slot < 0 || slot >= GRAPHICS_SHADER_TEXTURE_SLOTS) return -1;
    if (handle == -1) {
        g_Graphics.shaderTextures[slot] = 0;
        return 0;
    }
    if (!Graphics_GetGraphEntry(handle, 0) && !Graphics_GetShadowMapEntry(handle, 0)) return -1;
    g_Graphics.shaderTextures[slot] = handle;
    return 0;
}

int Graphics_Shader_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* shader = reinterpret_cast<SHADER_ENTRY*>(entry);
    // The renderer's record is a member of the entry itself, so nothing is allocated for it here.
    shader->rendererRecord = shader->record;
    return 0;
}

int Graphics_Shader_OnDelete(HANDLE_ENTRY_HEADER* entry) {
    auto* shader = reinterpret_cast<SHADER_ENTRY*>(entry);
    // A deleted shader must not stay selected, so both selections are checked before its resources
    // go.
    if (g_Graphics.vertexShader == entry->handle) g_Graphics.vertexShader = 0;
    if (g_Graphics.pixelShader == entry->handle) g_Graphics.pixelShader = 0;
    // The entry owns its copy of the code and frees it here, apart from the device objects.
    KV_FREE(shader->code);
    shader->code = nullptr;
    Graphics_Device_ReleaseShader(shader);
    return 0;
}

int Graphics_ConstantBuffer_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* buffer = reinterpret_cast<CONSTANT_BUFFER_ENTRY*>(entry);
    buffer->rendererRecord = buffer->record;
    return 0;
}

int Graphics_ConstantBuffer_OnDelete(HANDLE_ENTRY_HEADER* entry) {
    Graphics_Device_ReleaseConstantBuffer(reinterpret_cast<CONSTANT_BUFFER_ENTRY*>(entry));
    return 0;
}

namespace {
int WriteBuffer(int first, const void* source, int count, HANDLE_ID handle, int type) {
    BUFFER_ENTRY* entry = LookupBuffer(handle, type);
    // The sum is made in 64 bits, so a large first plus count cannot wrap round and pass the test.
    // With 100 elements, first 90 and count 10 is accepted and count 11 is refused. A count of 0
    // is accepted.
    if (!entry || !source || first < 0 || count < 0 || int64_t{first} + count > entry->elementCount) return -1;
    const int result = type == HTYPE_VERTEXBUFFER ? Graphics_Device_WriteVertexBuffer(entry, first, source, count)
                                                  : Graphics_Device_WriteIndexBuffer(entry, first, source, count);
    // The kept copy changes only after the device accepted the write, so it does not run ahead of
    // the device buffer.
    if (result < 0) return -1;
    // Writes from the kept copy itself (the restore path) need no copy.
    uint8_t* kept = entry->keptCopy + static_cast<size_t>(first) * entry->elementSize;
    // memmove allows for a source that lies in the kept copy and partly overlaps the target range.
    if (kept != source)
        std::memmove(kept, source, static_cast<size_t>(count) * static_cast<size_t>(entry->elementSize));
    return 0;
}
}  // namespace

int Graphics_WriteVertexBuffer(int first, const void* source, int count, HANDLE_ID buffer) {
    return WriteBuffer(first, source, count, buffer, HTYPE_VERTEXBUFFER);
}

int Graphics_WriteIndexBuffer(int first, const void* source, int count, HANDLE_ID buffer) {
    return WriteBuffer(first, source, count, buffer, HTYPE_INDEXBUFFER);
}

// ---------------------------------------------------------------------------------------------
// Shadow maps

int Graphics_ShadowMap_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    auto* shadow = reinterpret_cast<SHADOWMAP_ENTRY*>(entry);
    shadow->width = shadow->height = -1;
    shadow->blurTolerance = 0.002f;
    shadow->blurTolerance2 = 0.0007f;
    shadow->blurParameter = 0;
    Math_Matrix_IdentityF(&shadow->lightView);
    Math_Matrix_IdentityF(&shadow->lightProjection);
    Math_Matrix_MultiplyF(&shadow->lightViewProjection, &shadow->lightView, &shadow->lightProjection);
    // The default light points straight down. The direction is set through the handle, and the
    // lookup there accepts loading entries, so this also works for a handle being created by a
    // loading job.
    return Graphics_ShadowMap_SetLightDirection(entry->handle, VEC3F{0.0f, -1.0f, 0.0f});
}

// Builds a light basis of three perpendicular unit axes, with the light direction as the third. If
// an area is already set, the matrices are rebuilt as well, which also changes the current view
// and projection.
int Graphics_ShadowMap_SetLightDirection(HANDLE_ID handle, VEC3F d) {
    auto* shadow = LookupTyped<SHADOWMAP_ENTRY>(handle, HTYPE_SHADOWMAP, 1);
    if (!shadow) return -1;
    d = Math_Vector_NormalizeF(d.x, d.y, d.z);
    auto cross = [](const VEC3F& a, const VEC3F& b) {
        return VEC3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    VEC3F side = cross(VEC3F{0.0f, 1.0f, 0.0f}, d);
    // A light parallel to the Y axis gives a cross product of zero, so the X axis is used instead.
    // The default (0, -1, 0) takes this path: side becomes (0, 0, -1) and up becomes (1, 0, 0).
    if (Math_Vector_DotF(side, side) <= 1e-7f) side = cross(VEC3F{1.0f, 0.0f, 0.0f}, d);
    VEC3F up = cross(d, side);
    side = Math_Vector_NormalizeF(side.x, side.y, side.z);
    up = Math_Vector_NormalizeF(up.x, up.y, up.z);
    MAT44F& r = shadow->lightRotation;
    Math_Matrix_IdentityF(&r);
    const VEC3F axes[3] = {side, up, d};
    // The axes become columns. As translations sit in row 3, points are row vectors, and
    // multiplying one by this matrix gives its distances along side, up and the light direction.
    for (int c = 0; c < 3; ++c) {
        r.m[0][c] = axes[c].x;
        r.m[1][c] = axes[c].y;
        r.m[2][c] = axes[c].z;
    }
    shadow->lightRotationCopy = r;
    shadow->lightDirection = d;
    // Without an area there is no box to fit, so only the basis is stored.
    if (shadow->areaSet) Graphics_ShadowMap_UpdateMatrices(shadow);
    return 0;
}

// Fits an orthographic box round the area's two sets of eight points as seen from the light, then
// makes it the current view and projection.
int Graphics_ShadowMap_UpdateMatrices(SHADOWMAP_ENTRY* shadow) {
    // The bounds start inside out, so the first point replaces them all. This holds for
    // coordinates within 1e8 of zero.
    float lo[3] = {1e8f, 1e8f, 1e8f}, hi[3] = {-1e8f, -1e8f, -1e8f};
    for (int set = 0; set < 2; ++set)
        for (int i = 0; i < 8; ++i) {
            VEC3F p;
            Math_Vector_TransformRotScaleF(&p, &shadow->area[set][i], &shadow->lightRotation);
            const float v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        }
    Math_Matrix_IdentityF(&shadow->lightView);
    // X and Y are centred and Z starts at the nearest point. For X from -10 to 30 the shift is -10
    // and the scale 2 / 40 = 0.05, so the ends land on -1 and 1. For Z from 5 to 25 the shift is
    // -5 and the scale 1 / 20, which gives 0 to 1.
    shadow->lightView.m[3][0] = -(hi[0] + lo[0]) / 2;
    shadow->lightView.m[3][1] = -(hi[1] + lo[1]) / 2;
    shadow->lightView.m[3][2] = -lo[2];
    Math_Matrix_IdentityF(&shadow->lightProjection);
    // The extents are divisors, so the area must have some size along each light axis.
    shadow->lightProjection.m[0][0] = 2 / (hi[0] - lo[0]);
    shadow->lightProjection.m[1][1] = 2 / (hi[1] - lo[1]);
    shadow->lightProjection.m[2][2] = 1 / (hi[2] - lo[2]);
    // Holds only the shift and the scale. It applies to points already turned by lightRotation.
    Math_Matrix_MultiplyF(&shadow->lightViewProjection, &shadow->lightView, &shadow->lightProjection);
    MAT44F view;
    // The rotation comes first because the shift was measured in the light's axes.
    Math_Matrix_MultiplyF(&view, &shadow->lightRotation, &shadow->lightView);
    Graphics_SetViewMatrixF(&view);
    // Kind 2 stands for a projection given as a matrix, which Graphics_RestoreDrawState treats in
    // the same way.
    g_Graphics.projectionKind = 2;
    Math_Matrix_FloatToDouble(&g_Graphics.givenProjection, &shadow->lightProjection);
    return Graphics_UpdateProjection();
}

// Ends drawing into the current shadow map and puts back the targets, mask, camera and projection
// saved in its entry.
int Graphics_EndShadowMapDraw() {
    SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(g_Graphics.shadowMapTarget, 0);
    // Both the global flag and the entry's own must be set, so a second call returns -1 without
    // restoring old state over new.
    if (!g_Graphics.shadowMapDrawing || !shadow || !shadow->drawing) return -1;
    g_Graphics.shadowMapDrawing = 0;
    shadow->drawing = 0;
    // Slot 0 is bound again whatever the count says; the others only up to the number of targets
    // in use.
    for (int slot = 0; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot)
        if (slot < g_Graphics.renderTargetCount || slot == 0)
            BindRenderTarget(slot, shadow->savedTargets[slot], shadow->savedSurfaces[slot]);
    Mask_SetUse(shadow->savedMaskUse);
    g_Graphics.cameraPosition = shadow->savedCameraPosition;
    g_Graphics.cameraTarget = shadow->savedCameraTarget;
    g_Graphics.cameraUp = shadow->savedCameraUp;
    std::memcpy(g_Graphics.cameraAngles, shadow->savedCameraAngles, sizeof g_Graphics.cameraAngles);
    g_Graphics.cameraView = shadow->savedCameraView;
    Graphics_SetViewMatrix(&shadow->savedCameraView);
    SetCameraViewCentreD(shadow->savedCentreX, shadow->savedCentreY);
    g_Graphics.projectionKind = shadow->savedProjectionKind;
    g_Graphics.fov = shadow->savedFov;
    g_Graphics.orthoSize = shadow->savedOrthoSize;
    g_Graphics.zNear = shadow->savedNear;
    g_Graphics.zFar = shadow->savedFar;
    g_Graphics.aspectScale = shadow->savedAspectScale;
    g_Graphics.givenProjection = shadow->savedProjection;
    // The saved matrix is applied as it is, not computed again from the field of view and the
    // planes restored above.
    Graphics_SetProjectionMatrix(&shadow->savedProjection);
    Graphics_Device_SetShadowMapSlot(0, shadow);
    // The blur runs last, when the saved targets are bound again, and a parameter of 0 skips it.
    if (shadow->blurParameter > 0)
        ApplyImageFilter(shadow->header.handle, IMAGE_FILTER_GAUSS, 8, shadow->blurParameter);
    return 0;
}

int Graphics_ShadowMap_OnDelete(HANDLE_ENTRY_HEADER* entry) {
    auto* shadow = reinterpret_cast<SHADOWMAP_ENTRY*>(entry);
    // One shadow map can sit in several slots, so the search goes on after a match, and each slot
    // found lowers the count by one.
    for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
        if (g_Graphics.shadowMapSlots[slot] != entry->handle) continue;
        --g_Graphics.shadowMapsInUse;
        g_Graphics.shadowMapSlots[slot] = 0;
        Graphics_Device_SetShadowMapSlot(slot, nullptr);
        Graphics_Device_UpdateShadowMapMatrices();
        Graphics_Device_UpdateShadowMapParams();
    }
    // Drawing is ended before the device objects are released, since they may still be bound as
    // the target.
    if (shadow->drawing) Graphics_EndShadowMapDraw();
    Graphics_Device_ReleaseShadowMap(shadow);
    // The owner's flag is written through a stored pointer, so that variable has to live as long
    // as the registration.
    if (shadow->lossNotify) *shadow->lossNotify = 1;
    return 0;
}

}  // namespace Kovra
