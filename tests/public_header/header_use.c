/* A framework's translation unit: the public header alone, compiled as C89,
   C99 and C++ by the native and the Windows compilers. Each routine is taken
   into its pointer type, so a declaration and its type cannot disagree. */
#include "quorvel_handler.h"

struct QrvRoutines {
  GetQRVFunctionsTableProc getQRVFunctionsTable;
  CheckModuleVersionProc checkModuleVersion;
  CheckEngineVersionProc checkEngineVersion;
  RaiseSpecialProcedureProc raiseSpecialProcedure;
  SetScreenOptionFlagsProc setScreenOptionFlags;
  SetScreenResetTimerProc setScreenResetTimer;
  SetScreenPositionProc setScreenPosition;
  SetScreenScaleProc setScreenScale;
  SetScreenScaleFocusSpeedProc setScreenScaleFocusSpeed;
  SetScreenAngleProc setScreenAngle;
  SetScreenAngleCRProc setScreenAngleCR;
  SetScreenAngleFocusSpeedProc setScreenAngleFocusSpeed;
};

struct QrvRoutines qrvRoutines = {
    GetQRVFunctionsTable,     CheckModuleVersion,  CheckEngineVersion, RaiseSpecialProcedure,
    SetScreenOptionFlags,     SetScreenResetTimer, SetScreenPosition,  SetScreenScale,
    SetScreenScaleFocusSpeed, SetScreenAngle,      SetScreenAngleCR,   SetScreenAngleFocusSpeed};

/* The constants are constant expressions of the types they stand for. */
qrv_int32 qrvInPlaceOff = QRV_REQUEST_CLEAR | QRV_FLAG_IN_PLACE_DRAWING;
float qrvLimits[3] = {QRV_SCALE_LIMIT, QRV_ANGLE_LIMIT_DEGREES, QRV_FOCUS_SPEED_MAX};
QrvRoutine qrvTable[QRV_TABLE_SLOTS];
void* qrvHandshake[QRV_HANDSHAKE_SLOTS];

qrv_int32 PunchIn(QrvRoutine* table) {
  SetScreenScaleProc scale = (SetScreenScaleProc)table[QRV_SLOT_SET_SCREEN_SCALE];
  return scale(QRV_MODE_SET, QRV_TIMER_HOLD, 1.5f) == QRV_DONE;
}
