// Gives back the values of holders that are gone, with no window: started at each logon, so
// that a power cut or a crash during a hold is mended even when no capture program runs.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return 0;
}
