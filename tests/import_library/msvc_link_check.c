/* Linked by lld-link against QuorvelHandler.lib alone, without a C runtime:
   every export must resolve through the MSVC-style import library. The
   program is only inspected, never run. */
#include "quorvel_handler.h"

int LinkCheck(void);

int LinkCheck(void) {
  qrv_int32 count = 0;
  int done = GetQRVFunctionsTable(&count, QRV_WHOLE_TABLE) != 0;
  done &= CheckModuleVersion(QRV_CHECK_REPORT, "link check", 0, 1) == QRV_VERSION_ACCEPTED;
  done &= CheckEngineVersion() == QRV_ENGINE_ATTACHED;
  done &= RaiseSpecialProcedure() == 1;
  done &= SetScreenOptionFlags(QRV_FLAG_IN_PLACE_DRAWING, 0) == QRV_DONE;
  done &= SetScreenResetTimer(QRV_TIMER_HOLD) != QRV_RESET_TIMER_NOT_READY;
  done &= SetScreenPosition(QRV_MODE_SET, 50, -100, 250) == QRV_DONE;
  done &= SetScreenScale(QRV_MODE_SET, 50, 1.8f) == QRV_DONE;
  done &= SetScreenScaleFocusSpeed(QRV_MODE_SET, 0.4f) == QRV_DONE;
  done &= SetScreenAngle(QRV_MODE_SET, 40, 180.0f) == QRV_DONE;
  done &= SetScreenAngleCR(QRV_MODE_SET, 40, 1.0f) == QRV_DONE;
  done &= SetScreenAngleFocusSpeed(QRV_MODE_SET, 0.5f) == QRV_DONE;
  return done;
}
