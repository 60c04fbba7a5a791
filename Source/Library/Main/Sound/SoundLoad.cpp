// Sound handles and loading: a sound file becomes a memory sound (its whole PCM decoded and
// copied into each of its playback buffers) or a stream sound.
#include "Main/Sound/Sound.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/WideScratch.h"
#include "Main/Windows/SoundWin.h"

#include <atomic>
#include <cstring>

namespace Kovra {
namespace {
constexpr size_t FULL_PATH_UNITS = 1024;

void LogPath(const char16_t* format, const char16_t* path) { Log_Format_Write(format, path ? path : u""); }

// The methods other than the engine's own WAVE reader.
constexpr int DECODE_SKIP_ALL_BUT_WAVE =
    DECODE_SKIP_OGG | DECODE_SKIP_ACM_WAVE | DECODE_SKIP_ACM_MP3 | DECODE_SKIP_DSHOW_MP3;

// The whole PCM of a set-up decoder, kept by the sound and copied into each of its playback
// buffers; the decoder is released. 0; -1 on a failure (logged); 1 when the sound is too long to
// be held in memory or its buffers cannot be made, so that it is to be streamed instead.
int MemorySound_Fill(PCM_DECODER* decoder, HANDLE_ID handle, int bufferCount, int onWorker) {
    WAVEFORMATEX format;
    void* pcm = nullptr;
    int pcmSize = 0;
    if (SoundConvert_ConvertWhole(decoder, &format, &pcm, &pcmSize) == -1) {
        Log_Format_Write(u"音声ファイルを格納するメモリ領域の確保に失敗しました");
        SoundConvert_Release(decoder);
        return -1;
    }
    SoundConvert_Release(decoder);

    if (format.nAvgBytesPerSec == 0 ||
        pcmSize / static_cast<int>(format.nAvgBytesPerSec) > SOUND_MEMORY_MAX_SECONDS ||
        Sound_Buffers_Create(&format, pcmSize, 0, bufferCount, handle, onWorker) == -1) {
        KV_FREE(pcm);
        return 1;
    }
    SOUNDHANDLE_ENTRY* entry = Sound_Handle_Get(handle, onWorker);
    if (!entry) {
        KV_FREE(pcm);
        return -1;
    }
    entry->frequency = static_cast<int32_t>(format.nSamplesPerSec);
    auto* references = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
    if (!references) {
        Log_Format_Write(u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
        KV_FREE(pcm);
        return -1;
    }
    entry->format = format;
    entry->pcmBlock = pcm;
    entry->pcmSize = pcmSize;
    entry->pcmReferences = references;
    *references = 1;
    // The buffers actually made: a duplicate that could not be made ended the count.
    for (int i = 0; i < entry->bufferCount; ++i) {
        void *first, *second = nullptr;
        int firstBytes, secondBytes = 0;
        if (SoundBuffer_Lock(&entry->buffers[i], 0, pcmSize, &first, &firstBytes, &second, &secondBytes) == -1) {
            Log_Format_Write(u"サウンドデータの転送に失敗しました_1");
            return -1;
        }
        std::memcpy(first, pcm, static_cast<size_t>(firstBytes));
        if (second) std::memcpy(second, static_cast<uint8_t*>(pcm) + firstBytes, static_cast<size_t>(secondBytes));
        if (SoundBuffer_Unlock(&entry->buffers[i], first, firstBytes, second, secondBytes) == -1) {
            Log_Format_Write(u"サウンドデータの転送に失敗しました_2");
            return -1;
        }
    }
    return 0;
}

// A stream sound over a copy of the image.
int StreamSound_FromImage(SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const void* image, int size, int onWorker) {
    if (Sound_Stream_AddImage(params, image, size, handle, params->createKind, -1, onWorker) == -1) return -1;
    return Sound_Stream_Prepare(handle, onWorker);
}

// A memory sound of a WAVE file decoded straight from the file: its PCM is read once, into the
// block the sound keeps, with no whole-file image in between. 1 when the file cannot be opened or
// the WAVE reader refuses it: the caller then loads it from its image, as any other file. The
// caller has checked that there is a sound device.
int MemorySound_FromWaveFile(SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const char16_t* path, int bufferCount,
                             int onWorker) {
    if (params->skipFlags & DECODE_SKIP_WAVE) return 1;
    FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
    if (!file) return 1;
    PCM_DECODER decoder;
    std::memset(&decoder, 0, sizeof decoder);
    const STREAM_SOURCE source = {*File_Access_GetStreamFunctions(), file};
    if (SoundConvert_Setup(&decoder, &source, params->skipFlags | DECODE_SKIP_ALL_BUT_WAVE, params->bytesPerSample,
                           params->oggVariant) == -1) {
        File_Access_Close(file);
        return 1;
    }
    // A deletion while the worker decodes waits for it instead of cancelling a job.
    if (onWorker) Handle_Entry_BeginAsyncLoad(handle, -1);
    int result = MemorySound_Fill(&decoder, handle, bufferCount, onWorker);
    if (result == 1) {
        // Too long for memory: streamed from the file's image.
        params->createKind = SOUND_CREATE_STREAM_IMAGE;
        void* image = nullptr;
        int size = 0;
        result = Sound_File_ReadWhole(path, &image, &size);
        if (result == 0) {
            result = StreamSound_FromImage(params, handle, image, size, onWorker);
            KV_FREE(image);
        }
    }
    if (onWorker) Handle_Entry_EndAsyncLoad(handle);
    File_Access_Close(file);
    if (result == -1) LogPath(u"Sound File Setup Error : %s", path);
    return result;
}
}  // namespace

SOUNDHANDLE_ENTRY* Sound_Handle_Get(HANDLE_ID handle, int onWorker) {
    if (handle < 0 || Handle_TypeOf(handle) != HTYPE_SOUND) return nullptr;
    auto* entry = reinterpret_cast<SOUNDHANDLE_ENTRY*>(Handle_Entry_Lookup(handle));
    if (!entry) return nullptr;
    if (!onWorker && std::atomic_ref<int>(entry->header.asyncLoadCount).load() != 0) return nullptr;
    return entry;
}

int SoundLoadParams_InitDefault(SOUNDLOADING_PARAMS* params) {
    params->keep = 0;
    params->createKind = g_Sound.load.createKind;
    params->skipFlags = g_Sound.load.skipFlags;
    params->bytesPerSample = g_Sound.load.bytesPerSample;
    params->oggVariant = g_Sound.load.oggVariant;
    return 0;
}

HANDLE_ID LoadSoundFromFile(const char* path, int bufferCount, HANDLE_ID shareWith) {
    // A null path is refused: there is nothing to make full.
    if (!path) return -1;
    const int code = Text_Codes_GetNarrow();
    const int length = Char_String_Length(code, path);
    WideScratch wide(static_cast<size_t>(length));
    if (!wide.data()) return -1;
    const int needed = Char_String_Convert(path, code, nullptr, TEXTCODE_UTF16LE);
    if (needed <= 0 || static_cast<size_t>(needed) > wide.bytes()) return -1;
    Char_String_Convert(path, code, wide.data(), TEXTCODE_UTF16LE);
    SOUNDLOADING_PARAMS params;
    SoundLoadParams_InitDefault(&params);
    return Sound_File_Load(&params, wide.data(), bufferCount, shareWith, System_AsyncDefault_Get(), 0);
}

HANDLE_ID Sound_Handle_Allocate(int keep, int onWorker) {
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_SOUND, onWorker, -1);
    if (handle == -1) return -1;
    SOUNDHANDLE_ENTRY* entry = Sound_Handle_Get(handle, 1);
    if (!entry) return -1;
    entry->keep = keep;
    return handle;
}

HANDLE_ID Sound_File_Load(const SOUNDLOADING_PARAMS* params, const char16_t* path, int bufferCount,
                          HANDLE_ID shareWith, int async, int onWorker) {
    if (!SoundWin_IsDevicePresent()) return -1;
    HANDLE_ID handle = Sound_Handle_Allocate(params->keep, onWorker);
    if (handle == -1) return -1;
    // A path whose full form does not fit is refused rather than cut.
    char16_t full[FULL_PATH_UNITS];
    if (!path || File_Path_MakeFull(path, full, nullptr, FULL_PATH_UNITS) != 0) {
        if (onWorker) Handle_Entry_EndAsyncLoad(handle);
        Handle_Entry_Delete(handle);
        return -1;
    }

    if (async && !onWorker) {
        int bytes = 0;
        Async_Param_PutBytes(nullptr, bytes, params, sizeof *params);
        Async_Param_PutInt(nullptr, bytes, handle);
        Async_Param_PutWideString(nullptr, bytes, full);
        Async_Param_PutInt(nullptr, bytes, bufferCount);
        Async_Param_PutInt(nullptr, bytes, shareWith);
        ASYNC_JOB* job = Async_Job_Allocate(bytes);
        if (!job) {
            Handle_Entry_Delete(handle);
            return -1;
        }
        job->process = Sound_File_LoadJob;
        int offset = 0;
        Async_Param_PutBytes(job->params, offset, params, sizeof *params);
        Async_Param_PutInt(job->params, offset, handle);
        Async_Param_PutWideString(job->params, offset, full);
        Async_Param_PutInt(job->params, offset, bufferCount);
        Async_Param_PutInt(job->params, offset, shareWith);
        // The type's lock keeps the job's own deletion (after a failed load) away until the load
        // is recorded with the handle.
        HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_SOUND];
        KOVRA_LOCK(&table.lock);
        Handle_Entry_BeginAsyncLoad(handle, -1);
        Async_Job_Submit(job);
        if (SOUNDHANDLE_ENTRY* entry = Sound_Handle_Get(handle, 1)) entry->header.asyncJobNumber = job->slot;
        KOVRA_UNLOCK(&table.lock);
        return handle;
    }

    const int result = Sound_File_LoadInto(params, handle, full, bufferCount, shareWith, onWorker);
    if (onWorker) Handle_Entry_EndAsyncLoad(handle);
    if (result == -1) {
        Handle_Entry_Delete(handle);
        return -1;
    }
    return handle;
}

int Sound_File_LoadJob(ASYNC_JOB* job) {
    int offset = 0;
    SOUNDLOADING_PARAMS params;
    std::memcpy(&params, Async_Param_GetBytes(job->params, offset), sizeof params);
    const HANDLE_ID handle = Async_Param_GetInt(job->params, offset);
    const char16_t* path = Async_Param_GetWideString(job->params, offset);
    const int bufferCount = Async_Param_GetInt(job->params, offset);
    const HANDLE_ID shareWith = Async_Param_GetInt(job->params, offset);
    const int result = Sound_File_LoadInto(&params, handle, path, bufferCount, shareWith, 1);
    Handle_Entry_EndAsyncLoad(handle);
    if (result == -1) Handle_Entry_Delete(handle);
    return 0;
}

int Sound_File_LoadInto(const SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const char16_t* fullPath,
                        int bufferCount, HANDLE_ID shareWith, int onWorker) {
    if (!SoundWin_IsDevicePresent()) return -1;
    if (bufferCount > SOUND_MAX_BUFFERS) bufferCount = SOUND_MAX_BUFFERS;
    if (params->createKind != SOUND_CREATE_MEMORY) {
        if (Sound_Stream_AddFile(params, fullPath, handle, params->createKind, shareWith, onWorker) == -1) return -1;
        return Sound_Stream_Prepare(handle, onWorker);
    }
    SOUNDLOADING_PARAMS settings = *params;
    const int direct = MemorySound_FromWaveFile(&settings, handle, fullPath, bufferCount, onWorker);
    if (direct != 1) return direct;
    void* image = nullptr;
    int size = 0;
    if (Sound_File_ReadWhole(fullPath, &image, &size) == -1) {
        LogPath(u"Sound File Load Error : %s", fullPath);
        return -1;
    }
    if (!SoundWin_IsDevicePresent()) {
        LogPath(u"Sound File Setup Error : %s", fullPath);
        KV_FREE(image);
        return -1;
    }
    // A deletion while the worker decodes waits for it instead of cancelling a job.
    if (onWorker) Handle_Entry_BeginAsyncLoad(handle, -1);
    const int result = Sound_Memory_Setup(&settings, handle, image, size, bufferCount, onWorker);
    if (onWorker) Handle_Entry_EndAsyncLoad(handle);
    (void)shareWith;
    if (result == -1) LogPath(u"Sound File Setup Error : %s", fullPath);
    KV_FREE(image);
    return result;
}

int Sound_File_ReadWhole(const char16_t* path, void** block, int* size) {
    FileAccessHandle file = File_Access_Open(path, 0, 1, 0);
    if (!file) {
        LogPath(u"File Open Error : %s", path);
        return -1;
    }
    File_Access_Seek(file, 0, 2);
    // The low 32 bits of the position are the size.
    const uint32_t bytes = static_cast<uint32_t>(File_Access_Tell(file));
    File_Access_Seek(file, 0, 0);
    void* data = KV_ALLOC(bytes ? bytes : 1);
    if (!data) {
        LogPath(u"File Load : Memory Alloc Error : %s", path);
        File_Access_Close(file);
        return -1;
    }
    // A short read (the file shrank, an archive failed) keeps only what arrived.
    const size_t got = bytes ? File_Access_Read(data, 1, bytes, file) : 0;
    File_Access_Close(file);
    *block = data;
    *size = static_cast<int>(got > 0x7FFFFFFF ? 0x7FFFFFFF : got);
    return 0;
}

int Sound_Memory_Setup(SOUNDLOADING_PARAMS* params, HANDLE_ID handle, const void* image, int size,
                       int bufferCount, int onWorker) {
    if (bufferCount > SOUND_MAX_BUFFERS) return -1;
    if (!SoundWin_IsDevicePresent()) return -1;
    if (params->createKind == SOUND_CREATE_MEMORY) {
        MEMORY_STREAM* memory = File_MemoryStream_Create(image, static_cast<size_t>(size));
        PCM_DECODER decoder;
        std::memset(&decoder, 0, sizeof decoder);
        STREAM_SOURCE source = {*File_MemoryStream_GetFunctions(), memory};
        if (!memory ||
            SoundConvert_Setup(&decoder, &source, params->skipFlags, params->bytesPerSample, params->oggVariant) ==
                -1) {
            Log_Format_Write(u"音声ファイルのＰＣＭへの変換に失敗しました");
            if (memory) File_MemoryStream_Close(memory);
            SoundConvert_Release(&decoder);
            return -1;
        }
        const int result = MemorySound_Fill(&decoder, handle, bufferCount, onWorker);
        File_MemoryStream_Close(memory);
        if (result != 1) return result;
        params->createKind = SOUND_CREATE_STREAM_IMAGE;
    }
    return StreamSound_FromImage(params, handle, image, size, onWorker);
}

int Sound_Buffers_Create(const WAVEFORMATEX* format, int bytes, int stream, int bufferCount, HANDLE_ID handle,
                         int onWorker) {
    if (!SoundWin_IsDevicePresent()) return -1;
    SOUNDHANDLE_ENTRY* entry = Sound_Handle_Get(handle, onWorker);
    if (!entry) return -1;
    if (stream) {
        const int align = format->nBlockAlign;
        if (align == 0) return -1;
        const int64_t average = format->nAvgBytesPerSec & 0xFFFFFF;
        const int64_t ring = int64_t{align} * ((average + align - 1) / align);
        if (SoundBuffer_Create(&entry->buffers[0], static_cast<int>(ring), format, nullptr) == -1) {
            Log_Text_Write(u"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        entry->bufferCount = 1;
    } else {
        entry->bufferCount = 0;
        for (int i = 0; i < bufferCount; ++i) {
            if (i == 0) {
                if (SoundBuffer_Create(&entry->buffers[0], bytes, format, nullptr) == -1) {
                    Log_Text_Write(u"DirectSoundBuffer の作成に失敗しました\n");
                    return -1;
                }
            } else if (SoundBuffer_Duplicate(&entry->buffers[i], &entry->buffers[0]) == -1) {
                break;
            }
            entry->bufferCount = i + 1;
        }
    }
    entry->kind = stream ? SOUND_KIND_STREAM : SOUND_KIND_MEMORY;
    if (stream) {
        HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_SOUND];
        KOVRA_LOCK(&table.lock);
        Handle_Link_InsertAfter(&g_Sound.streamHead, &entry->stream.link, handle, entry);
        KOVRA_UNLOCK(&table.lock);
    }
    return 0;
}

}  // namespace Kovra
