// The DirectShow movie player, which plays every movie that is not Ogg Theora. It is not built
// yet: opening answers -1 (the caller logs the failed open and deletes the handle), so no movie
// handle ever reaches the other operations, which have nothing to act on.
#include "Main/Movie.h"

namespace Kovra {

int Movie_DShow_Open(MOVIEHANDLE_ENTRY*, const char16_t*, int, int) { return -1; }
int Movie_DShow_Update(MOVIEHANDLE_ENTRY*, int) { return -1; }
int Movie_DShow_Pause(MOVIEHANDLE_ENTRY*) { return -1; }
int Movie_DShow_Run(MOVIEHANDLE_ENTRY*, int, int) { return -1; }
// Nothing of DirectShow's is held by a movie that opened.
int Movie_DShow_Close(MOVIEHANDLE_ENTRY*) { return 0; }

}  // namespace Kovra
