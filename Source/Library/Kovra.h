// Kovra: the public interface of the engine. Games include this header only.
#pragma once

#include <cstdint>

namespace win {
// A rectangle: left and top inclusive, right and bottom exclusive. The platform layer defines the
// same type (Platform/Kernel/Kernel.h) under the same guard, token for token, so that either
// header may come first.
#ifndef KOVRA_WIN_RECT_DEFINED
#define KOVRA_WIN_RECT_DEFINED
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
#endif
}  // namespace win

namespace Kovra {

// Every object the engine creates is addressed by a handle; -1 means none.
using HANDLE_ID = int32_t;

// Clocks and random numbers.
int GetMillisecondCount();      // milliseconds in 31 bits; -1 without a timer
uint64_t GetMicrosecondCount();  // all ones without a timer
int GetRandomUpTo(int n);       // 0..n

// The log file: 0 switches output off (no file is created), any other value on.
int SetLogFileEnabled(int enable);

// Files. With archive lookup on (the default), every folder of a path may be an archive file
// named after it, and the rest of the path is read from that archive.
int EnableArchiveLookup(int flag);
// The text the archive key is derived from (at most 12 bytes are used; null: none), and the
// extension of archive files without the dot (in the current narrow code; 1 to 63 characters,
// anything else restores the default "KVA"). They apply to archives opened afterwards.
int SetArchiveKeyText(const char* text);
int SetArchiveFileExtension(const char* text);
// Opens a file for reading (path in the current narrow code): the handle, 0 when the file cannot
// be opened, -1 when no handle can be made. Closed by deleting the handle.
HANDLE_ID OpenFileForReading(const char* path, int async);
// 1 at the end of the file, 0 before it, -1 for a handle that cannot be used (yet).
int IsFileReadAtEnd(HANDLE_ID handle);
// Reads one line (ended by CR LF, which is consumed and not stored) of at most size - 1 units into
// the buffer and terminates it; a longer line comes back in pieces. Returns the line's length in
// bytes, or -1 at the end of the file or for a handle that cannot be used.
int ReadFileLine(char* buffer, int size, HANDLE_ID handle);
// Deletes a handle of any kind (a file handle closes its file): 0, or -1 for an invalid handle.
int Handle_DeleteAny(HANDLE_ID handle);

// Engine start-up and shut-down, and the per-frame pump: 0 to go on, -1 when the program is to
// end (the window was closed or a quit message arrived).
int Kovra_Init();
int Kovra_Shutdown();
int PumpWindowMessages();

// Window settings, made before Kovra_Init: 1 window mode, 0 full screen (the default); the
// caption in the current narrow code; the program's icon resource.
int ChangeWindowMode(int flag);
int SetWindowCaption(const char* text);
int SetWindowIconResource(int id);
// A modal message box with an OK button, text and caption in the current narrow code (a null
// caption gives the system's title), with the error icon when errorIcon is non-zero; returns when
// the box is closed (at once where no desktop can show it; the text also goes to the debugger
// output). 1 (OK).
int ShowMessageBox(const char* text, const char* caption, int errorIcon);

// The mouse, read each frame: the buttons held now (bit 0 left, bit 1 right, bit 2 middle; a
// finger on a touch screen counts as the left button) and the position in draw-screen
// coordinates (the finger's while one touches). Either pointer may be null.
int ReadMouseButtons();
int ReadMousePosition(int* x, int* y);
// The state of a key (a Windows virtual-key code; 0x12 either Alt key) at the moment of the call,
// whatever messages wait: bit 15 set while it is held.
int GetAsyncKeyState(int virtualKey);

// The value of a colour in the screen's pixel form, for the drawing and text functions.
uint32_t MakeScreenColor(int red, int green, int blue);

// Draw blend modes, each with a parameter 0..255. The software renderer draws these seven and
// draws nothing in modes 5 to 9 or above 11.
constexpr int BLENDING_REPLACE = 0;            // the source
constexpr int BLENDING_ALPHA = 1;              // towards the source by parameter / 256
constexpr int BLENDING_ADD = 2;                // destination + source x parameter / 255, saturating
constexpr int BLENDING_SUBTRACT = 3;           // destination - source x parameter / 255, floor 0
constexpr int BLENDING_MODULATE = 4;           // destination x source (parameter unused)
constexpr int BLENDING_COMPLEMENT_ALPHA = 10;  // BLENDING_ALPHA towards the complemented source
constexpr int BLENDING_MODULATE_ALPHA = 11;    // BLENDING_ALPHA towards destination x source

// Sounds. A file (WAVE) loads into a handle with up to 10 playback buffers, so that as many plays
// of it can sound at once. Play types: PLAY_WAIT returns when the sound has ended, PLAY_BACKGROUND
// plays once, PLAY_LOOPED loops. With fromStart 0 a play continues where the sound's last buffer
// stands and leaves a sound that still plays alone.
constexpr int PLAY_WAIT = 0;
constexpr int PLAY_BACKGROUND = 1;
constexpr int PLAY_LOOPED = 3;
HANDLE_ID LoadSoundFromFile(const char* path, int bufferCount, HANDLE_ID shareWith);  // shareWith: -1
int PlaySoundHandle(HANDLE_ID handle, int playType, int fromStart);
int StopSoundHandle(HANDLE_ID handle);
int IsSoundHandlePlaying(HANDLE_ID handle);      // 1, 0, or -1 for a handle that cannot be used
int GetSoundHandleFrequency(HANDLE_ID handle);   // Hz; 0 when the output cannot tell
int GetSoundHandleLengthMs(HANDLE_ID handle);

// ---------------------------------------------------------------------------------------------
// Graphics. Screens: SCREEN_BACK -2 (the back screen) and SCREEN_FRONT -4 (the front screen).

// One display mode of a monitor.
struct DISPLAY_MODE {
    int width, height, colorBits, refreshRate;
};

// Screen settings made before Kovra_Init: the screen size and colour bits (8, 16 or 32; 0 means
// 16) and refresh rate (0 any); 0, -1 for a refused request, -2 when a change after start-up fell
// back to 640 x 480. Software-only rendering and the vertical-blank wait of presentation can be
// chosen only before start-up (-1 after).
int ConfigureScreen(int width, int height, int colorBits, int refreshRate);
int SetHardwareRendering(int flag);
int ChooseVSyncWait(int flag);
// The function that refills graphs after the display was rebuilt (null: the engine's own).
int SetRestoreHandler(int (*callback)());

// Graphs: a drawable graph (alpha only with a hardware renderer), a rectangle of another graph,
// and deletion. -1 when the graph cannot be made.
HANDLE_ID CreateDrawableGraph(int width, int height, int alpha);
HANDLE_ID CreateRegionGraph(int x, int y, int width, int height, HANDLE_ID source);
int ReleaseGraph(HANDLE_ID graph);
// `flag` is set to 0 now and to 1 when the graph is lost (deleted, or its picture with the
// device); null stops watching.
int WatchGraphLoss(HANDLE_ID graph, int* flag);

// Loads an image file (path in the current narrow code; a PNG "name_a.png" beside it becomes its
// alpha) into a new graph; -1 when the file is missing or no picture. A file that no picture
// reader takes opens as a movie graph when it is an Ogg Theora movie. The flag has no effect.
HANDLE_ID LoadImageAsGraph(const char* path, int flag);

// Movie graphs: a graph loaded from a movie shows the movie's current frame, and each draw of it
// brings the frame up to date with the movie's clock. A movie opens stopped at its first frame;
// it plays with its sound track once (PLAY_BACKGROUND, stopping at its last frame once the sound
// has ended too) or looped (PLAY_LOOPED), and pauses and resumes with the window. Playing a movie
// that has ended starts it again from its first frame. Seeking moves the picture (frames from 0,
// clamped to the movie's frames); the sound track follows only a seek to frame 0. Each returns -1
// for a graph that shows no movie.
int PlayMovieGraph(HANDLE_ID graph, int playType);
int PauseMovieGraph(HANDLE_ID graph);
int SeekMovieGraphFrame(HANDLE_ID graph, int frame);
int IsMovieGraphPlaying(HANDLE_ID graph);  // 1 while playing, 0 when paused or ended
int GetMovieGraphFrame(HANDLE_ID graph);   // the frame shown
// Copies (x1, y1)-(x2, y2) of the draw target into a graph of exactly that size.
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, HANDLE_ID graph);

// Drawing onto the draw target, clipped to the clip rectangle, in the blend mode and bright
// colour. transparent: 1 skips the transparent colour (or uses the picture's alpha). 0 when the
// clip rectangle is empty; -1 before Kovra_Init, for a graph that cannot be used, or for a
// shape the software renderer cannot draw yet.
int BlitGraph(int x, int y, HANDLE_ID graph, int transparent);
int BlitGraphF(float x, float y, HANDLE_ID graph, int transparent);
// Into the rectangle; reversed corners mirror.
int StretchBlitGraph(int x1, int y1, int x2, int y2, HANDLE_ID graph, int transparent);
int StretchBlitGraphF(float x1, float y1, float x2, float y2, HANDLE_ID graph, int transparent);
// Rotated by angle (radians) and scaled about the centre point.
int BlitGraphRotated(int x, int y, double scale, double angle, HANDLE_ID graph, int transparent, int mirror);
int BlitGraphMirrored(int x, int y, HANDLE_ID graph, int transparent);
int BlitGraphMirroredF(float x, float y, HANDLE_ID graph, int transparent);
// The width x height rectangle of the graph at (sourceX, sourceY), drawn at (x, y).
int BlitGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, HANDLE_ID graph, int transparent,
                    int mirror);
// The graph drawn onto four free corners (top-left, top-right, bottom-right, bottom-left).
int BlitGraphToQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                     HANDLE_ID graph, int transparent);
// The (x, y, width, height) rectangle of the graph at a float point (mirrored on request), or
// stretched into four float corners; -1 for an empty rectangle or a graph that cannot be used.
int BlitGraphRegionF(float x, float y, float sourceX, float sourceY, float width, float height, HANDLE_ID graph,
                     int transparent, int mirror);
int StretchBlitGraphRegionF(float x1, float y1, float x2, float y2, float sourceX, float sourceY, float width,
                            float height, HANDLE_ID graph, int transparent);

// Caller-made vertices, drawn only by a hardware renderer (the software renderer draws nothing
// and returns 0). A screen-space vertex: position, reciprocal w, colour bytes, texture position.
struct SCREEN_VERTEX {
    float x, y, z, rhw;
    uint8_t blue, green, red, alpha;
    float u, v;
};
static_assert(sizeof(SCREEN_VERTEX) == 28);
// Four screen points with their texture positions, and the graph drawn through them.
struct FOUR_VERTICES {
    float x[4], y[4], u[4], v[4];
    HANDLE_ID graph;
};
int BlitGraphFourVertices(const FOUR_VERTICES* vertices);
// count vertices of the renderer's primitive kind, textured by the graph or untextured (GRAPH_NONE,
// -5), recoloured by the bright colour and the blend parameter.
int SubmitVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, HANDLE_ID graph, int transparent);
// A filled rectangle or its one-pixel frame, and a circle (thickness 1: a disc or its outline).
int PaintRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int PaintCircle(int x, int y, int radius, uint32_t color, int fill, int thickness);
// Fills the rectangle (null: all) of the draw target with the background colour.
int EraseDrawTarget(const win::RECT* rect);
// Shows the back screen in the window; -1 before Kovra_Init or once the program is to end.
int PresentScreen();

// Draw state.
int ChangeBlendMode(int mode, int parameter);  // parameter 0..255
int ChangeBrightColor(int red, int green, int blue);
int SetAlphaTestMode(int mode, int reference);
int ChangeTextureFilter(int mode);
int EnableFog(int flag);
int EnableDepthFor2D(int flag);
int EnableLighting(int flag);
int SetClipRectangle(int x1, int y1, int x2, int y2);
int SelectDrawTarget(HANDLE_ID target);
int BindRenderTarget(int slot, HANDLE_ID graph, int surface);
// The transparent colour of graphs made and pictures loaded from now on.
int ChangeTransparentColor(int red, int green, int blue);
int SelectWipeGraph(HANDLE_ID graph, int borderParameter, int borderRange);

// Queries.
HANDLE_ID QueryDrawTarget();
int QueryFullScreen();
int QueryColorBits();
int QueryScreenFormat(int* width, int* height, int* colorBits);
// The mode (all zero when there is none), and a monitor's mode count (-1 for none).
int QueryDisplayModeEntry(DISPLAY_MODE* mode, int index, int monitor);
int QueryDisplayModeCount(int monitor);
int QueryGraphSize(HANDLE_ID graph, int* width, int* height);
int QueryGraphTextureSize(HANDLE_ID graph, int* width, int* height);
// The draw target's pixel: 0xFFRRGGBB with a hardware renderer, the raw pixel without; -1 outside.
int ReadDrawTargetPixel(int x, int y);
int QueryTransparentColor(int* red, int* green, int* blue);
int QueryHardwareRendering();
int QueryVSyncWait();
int QueryShaderModel();

// Image filters: rewrite a graph's pixels in place. The arguments after the type:
// MONO Cb, Cr (-255..255); GAUSS pixel width (8, 16 or 32), strength (hundredths);
// DOWN_SCALE divisor (2, 4 or 8; the result lands in the top-left corner); BRIGHT_CLIP compare
// kind (2 less, 5 greater), threshold (0..255), fill flag, and with the flag a fill colour
// (MakeScreenColor) and fill alpha; HSB kind (0 hue shift, 1 absolute hue), hue (degrees),
// saturation, brightness (-255..255); INVERT none; LEVEL input minimum, maximum (0..255), gamma
// (hundredths), output minimum, maximum; TWO_COLOR threshold, low colour, low alpha, high colour,
// high alpha; GRADIENT_MAP gradient graph, reverse flag; the two alpha conversions none.
// 0, or -1 for an invalid graph, type or argument.
constexpr int IMAGE_FILTER_MONO = 0;
constexpr int IMAGE_FILTER_GAUSS = 1;
constexpr int IMAGE_FILTER_DOWN_SCALE = 2;
constexpr int IMAGE_FILTER_BRIGHT_CLIP = 3;
constexpr int IMAGE_FILTER_HSB = 4;
constexpr int IMAGE_FILTER_INVERT = 5;
constexpr int IMAGE_FILTER_LEVEL = 6;
constexpr int IMAGE_FILTER_TWO_COLOR = 7;
constexpr int IMAGE_FILTER_GRADIENT_MAP = 8;
constexpr int IMAGE_FILTER_PREMULTIPLIED_ALPHA = 9;
constexpr int IMAGE_FILTER_INTERPOLATED_ALPHA = 10;
int ApplyImageFilter(HANDLE_ID graph, int type, ...);
// The blend modes of image blends; RGBA_MIX takes four channel selectors (0-3 the source's red,
// green, blue, alpha; 4-7 the blend graph's).
constexpr int FILTER_BLEND_NORMAL = 0;
constexpr int FILTER_BLEND_RGBA_MIX = 1;
constexpr int FILTER_BLEND_MULTIPLE = 2;
constexpr int FILTER_BLEND_DIFFERENCE = 3;
constexpr int FILTER_BLEND_ADD = 4;
constexpr int FILTER_BLEND_SCREEN = 5;
constexpr int FILTER_BLEND_OVERLAY = 6;
constexpr int FILTER_BLEND_DODGE = 7;
constexpr int FILTER_BLEND_BURN = 8;
constexpr int FILTER_BLEND_DARKEN = 9;
constexpr int FILTER_BLEND_LIGHTEN = 10;
constexpr int FILTER_BLEND_SOFT_LIGHT = 11;
constexpr int FILTER_BLEND_HARD_LIGHT = 12;
constexpr int FILTER_BLEND_EXCLUSION = 13;
constexpr int FILTER_BLEND_NORMAL_ALPHA_CH = 14;
constexpr int FILTER_BLEND_ADD_ALPHA_CH = 15;
constexpr int FILTER_BLEND_MULTIPLE_A_ONLY = 16;
constexpr int FILTER_BLEND_PMA_MULTIPLE_A_ONLY = 17;

// Shaders (only with a hardware renderer that has programmable shaders; -1 otherwise).
HANDLE_ID CreatePixelShaderFromMemory(const void* code, int size);
int SelectVertexShader(HANDLE_ID shader);
int SelectPixelShader(HANDLE_ID shader);
int BindShaderTexture(int slot, HANDLE_ID handle);

// Network: TCP connections that carry messages (each sent as a 4-byte little-endian length and
// its bytes) and UDP sockets, a handle each. Call StartNetwork first, on the thread that pumps the
// window messages; PumpWindowMessages then runs the connections, and Kovra_Shutdown closes them.
// Hosts are numeric IPv4 or IPv6 addresses or names (looked up before the call returns) in the
// current narrow code; ports 0..65535, 0 taking any free one.
int StartNetwork();  // 0, or -1 when sockets cannot be had
// The longest message a peer may send (default 64 MiB); a connection whose peer announces a longer
// one is dropped with a log line. What all connections hold that the program has not taken stays
// within four times it (at least 256 KiB) and a little room each; past that they stop reading until
// the program takes messages. 0, or -1 for a negative size.
int SetNetworkMaxMessageSize(int bytes);
// Accepting connections on a port of every IPv4 (ipv6 0) or IPv6 (ipv6 1) address, one listener at
// a time: 0, or -1. The port listened on, -1 without a listener.
int StartNetworkListen(int port, int ipv6);
int StopNetworkListen();
int QueryNetworkListenPort();
// The oldest accepted connection not taken yet, or -1.
HANDLE_ID TakeAcceptedNetwork();
// Starts a connection: its handle at once (IsNetworkConnected says 0 until it stands), or -1.
HANDLE_ID ConnectNetwork(const char* host, int port);
// 1 while the connection stands, 0 while it is being made, -1 once it is lost or failed (or for a
// handle that is not a connection). A lost connection keeps its whole messages to take; once they
// are taken and the loss has been seen here or by TakeNetworkMessage, the next pump deletes it.
int IsNetworkConnected(HANDLE_ID handle);
// Queues one message of size bytes (0 too) and sends what the connection takes now, the rest as it
// takes more: 0, or -1 (lost, failed, not a connection, no memory).
int SendNetworkMessage(HANDLE_ID handle, const void* data, int size);
// The size of the oldest whole message received, -1 for none.
int QueryNetworkMessageSize(HANDLE_ID handle);
// Moves the oldest whole message into the buffer: its size, or -1 when there is none or it is
// larger than the buffer (it stays).
int TakeNetworkMessage(HANDLE_ID handle, void* buffer, int size);
// Closes a connection or UDP socket now (bytes still queued are dropped): 0, or -1.
int CloseNetwork(HANDLE_ID handle);
// UDP: a socket on a port of every IPv4 or IPv6 address, its port, one datagram sent to a host
// (0, or -1 when it did not go whole), and the next datagram received: its size, with the sender
// (46 bytes of text; null for none) and its port, or -1 when none waits or it is larger than the
// buffer (it is then dropped).
HANDLE_ID MakeUdpSocket(int port, int ipv6);
int QueryUdpPort(HANDLE_ID handle);
int SendUdpMessage(HANDLE_ID handle, const char* host, int port, const void* data, int size);
int ReceiveUdpMessage(HANDLE_ID handle, void* buffer, int size, char* fromHost, int* fromPort);

// Fonts and text. A font is made from a system face (null: the default face) at a size in
// pixels, a thickness (the weight in hundreds), a type (0 plain, 1 with an outline of the edge
// size, 2/3 antialiased, 18/19 and 34/35 antialiased by 4 x 4 and 8 x 8 supersampling), a char
// set (0-4, or -1 for the current language's) and an italic flag; -1 for most settings takes
// their default. Handle -2 is the engine's default font. Texts are in the font's character code.
HANDLE_ID CreateFontToHandle(const char* name, int size, int thickness, int fontType, int charSet, int edgeSize,
                             int italic, HANDLE_ID reuse);
// printf into at most 2,047 bytes (a longer result is cut), drawn with a black edge.
int DrawFormattedTextWithFont(int x, int y, uint32_t color, HANDLE_ID font, const char* format, ...);
int DrawTextWithDefaultFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor);
// printf in the current narrow code onto the on-screen log console.
int PrintOnScreenLog(const char* format, ...);

}  // namespace Kovra
