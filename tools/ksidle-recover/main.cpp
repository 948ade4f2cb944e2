// Gives back the values of holders that are gone, with no window: started at each logon, so
// that a power cut or a crash during a hold is mended even when no capture program runs.
//
// Exit codes: 0 nothing left to give back, 1 some value could not be given back (its record
// stays for the next run), 5 the power-policy library cannot serve, 7 the journal cannot be read.
#include "recovery_run.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return ksidle::tools::ExitCodeOf(ksidle::tools::RunRecovery().status);
}
