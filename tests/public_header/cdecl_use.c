/* A framework built for 32-bit x86 with another default convention (-mrtd
   makes it stdcall): the routines the header declares are still cdecl, so
   each fits a pointer that says cdecl outright. */
#include "quorvel_handler.h"

typedef qrv_int32(__attribute__((cdecl)) * CdeclScale)(qrv_int32, qrv_int32, float);
typedef void*(__attribute__((cdecl)) * CdeclTable)(qrv_int32*, qrv_int32);

CdeclScale qrvCdeclScale = SetScreenScale;
CdeclTable qrvCdeclTable = GetQRVFunctionsTable;
SetScreenScaleProc qrvScaleProc = SetScreenScale;
