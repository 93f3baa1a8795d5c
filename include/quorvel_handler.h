/*
 * quorvel_handler.h - the interface of QuorvelHandler.dll for the framework
 * that drives it from inside the M.U.G.E.N engine process.
 *
 * Plain C (C89 and later) and C++. Nothing else of the project is needed:
 * include this file, then either link against the import library
 * (libQuorvelHandler.dll.a for MinGW, QuorvelHandler.lib for MSVC-style
 * linkers) and call the routines by name, or load the DLL with LoadLibraryA
 * and fetch the routines with GetProcAddress into the ...Proc pointer types
 * below. The DLL exports its twelve routines by their plain names.
 *
 * Calling convention: every routine is cdecl (the caller removes the
 * arguments); every argument and every result is 32 bits wide. A float
 * argument is a single-precision float in its own 32-bit slot, never a double.
 *
 * Before attachment. The module attaches itself to the engine while the DLL
 * is loaded (it needs the engine's Alleg40.Dll in the process; without it the
 * module shows a message and ends the process). Until then:
 *   - the eight setters do nothing and return QRV_NOT_READY
 *     (SetScreenResetTimer: QRV_RESET_TIMER_NOT_READY), without waiting;
 *   - CheckEngineVersion returns QRV_ENGINE_NOT_ATTACHED;
 *   - GetQRVFunctionsTable, CheckModuleVersion and RaiseSpecialProcedure work
 *     at any time after the DLL is loaded.
 * Once attached, every setter succeeds and returns QRV_DONE; setters may be
 * called from any thread at any time, each call is atomic.
 *
 * Units and clamps (the effect eases toward what was asked; see each setter):
 *   scale      zoom factor, 1 = natural size, negative allowed; a magnitude
 *              above 8 becomes 8 with the value's sign.
 *   angle      degrees in; stored as 256ths of a full turn (90 -> 64,
 *              180 -> 128). A magnitude of 360 or more becomes 360 of the
 *              opposite sign (360 -> -360, -400 -> +360).
 *   AngleCR    rotation centre as a multiple of half the frame's width and
 *              height: 1 = centre, 0 = top-left corner; not clamped.
 *   offsets    pixels of the engine's frame, signed; added with 32-bit
 *              wrap-around in relative mode.
 *   focus      smoothness from 0 (follow at once) to 2 (slowest); the easing
 *              divides the remaining distance by speed * 7.5 + 1 each frame;
 *              above 2 becomes 2, 0 or below becomes 0.
 *   NaN and infinite floats count as 0.
 *
 * Timers count presented frames: a timer of n (n >= 0) keeps its request for
 * n + 1 frames, then the item eases back to neutral (scale 1, angle 0,
 * AngleCR 1, offsets 0); any negative value but -1 acts as 0.
 * QRV_TIMER_HOLD (-1) keeps the request until it is changed. The reset timer,
 * when it runs out, returns the requests of every item to neutral at once;
 * it starts as QRV_TIMER_HOLD, and SetScreenScaleFocusSpeed sets it to 900
 * frames.
 */
#ifndef QUORVEL_HANDLER_H
#define QUORVEL_HANDLER_H

/* The x86 cdecl convention, spelled out on 32-bit x86, where a compiler
   option (MSVC's /Gz or /Gr, GCC's and Clang's -mrtd or -mregparm) may make
   another convention the default. x86-64 has one convention: nothing to say. */
#if defined(_MSC_VER) || defined(__MINGW32__)
#define QRV_CDECL __cdecl
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__i386__)
#define QRV_CDECL __attribute__((cdecl))
#else
#define QRV_CDECL
#endif

/* 32-bit integers: int is 32 bits wide on every compiler for 32-bit Windows. */
typedef int qrv_int32;
typedef unsigned int qrv_uint32;
typedef char qrv_int_is_32_bits[(sizeof(qrv_int32) == 4 && sizeof(qrv_uint32) == 4) ? 1 : -1];

/* A slot of the functions table. Each slot holds a routine with the
   parameters of its name; cast it to the matching ...Proc type below.
   The empty slots hold a routine that does nothing and returns nothing. */
typedef void(QRV_CDECL* QrvRoutine)(void);

/* The module's version: 1.00. */
#define QRV_VERSION_MAJOR 1
#define QRV_VERSION_MINOR 0

/* Slots of the table that GetQRVFunctionsTable(&count, QRV_WHOLE_TABLE)
   returns (count becomes QRV_TABLE_SLOTS). */
enum QrvTableSlot {
  QRV_SLOT_CHECK_MODULE_VERSION = 0,
  QRV_SLOT_CHECK_ENGINE_VERSION = 1,
  QRV_SLOT_RAISE_SPECIAL_PROCEDURE = 2,
  QRV_SLOT_SET_SCREEN_OPTION_FLAGS = 3,
  QRV_SLOT_SET_SCREEN_RESET_TIMER = 4,
  QRV_SLOT_SET_SCREEN_POSITION = 5,
  QRV_SLOT_SET_SCREEN_SCALE = 6,
  QRV_SLOT_EMPTY_7 = 7,
  QRV_SLOT_SET_SCREEN_SCALE_FOCUS_SPEED = 8,
  QRV_SLOT_SET_SCREEN_ANGLE = 9,
  QRV_SLOT_SET_SCREEN_ANGLE_CR = 10,
  QRV_SLOT_SET_SCREEN_ANGLE_FOCUS_SPEED = 11,
  QRV_SLOT_EMPTY_12 = 12,
  QRV_SLOT_EMPTY_13 = 13,
  QRV_SLOT_EMPTY_14 = 14,
  QRV_SLOT_EMPTY_15 = 15,
  QRV_SLOT_EMPTY_16 = 16,
  QRV_SLOT_EMPTY_17 = 17,
  QRV_SLOT_EMPTY_18 = 18,
  QRV_SLOT_EMPTY_19 = 19,
  QRV_TABLE_SLOTS = 20
};

/* Single routines that GetQRVFunctionsTable(NULL, slot) returns, for the
   handshake before the whole table is fetched. Slot 3 gives NULL. */
enum QrvHandshakeSlot {
  QRV_HANDSHAKE_CHECK_MODULE_VERSION = 0,
  QRV_HANDSHAKE_CHECK_ENGINE_VERSION = 1,
  QRV_HANDSHAKE_RAISE_SPECIAL_PROCEDURE = 2,
  QRV_HANDSHAKE_NONE = 3,
  QRV_HANDSHAKE_SLOTS = 4
};

/* Any negative slot with a count pointer asks for the whole table. */
#define QRV_WHOLE_TABLE (-1)

/* Results. */
#define QRV_DONE 1                     /* setters, once attached */
#define QRV_NOT_READY 0                /* setters, before attachment */
#define QRV_RESET_TIMER_NOT_READY (-1) /* SetScreenResetTimer before attachment */
#define QRV_VERSION_ACCEPTED 1         /* CheckModuleVersion */
#define QRV_VERSION_REFUSED 0          /* CheckModuleVersion in QRV_CHECK_REPORT */
#define QRV_ENGINE_ATTACHED 0          /* CheckEngineVersion */
#define QRV_ENGINE_NOT_ATTACHED (-1)   /* CheckEngineVersion */

/* Modes of CheckModuleVersion; only the value 1 is told apart. A requirement
   that is not met returns QRV_VERSION_REFUSED in QRV_CHECK_REPORT; in
   QRV_CHECK_REQUIRE it shows the player a message for up to 15 seconds and
   then ends the process: the call does not return. */
#define QRV_CHECK_REPORT 0
#define QRV_CHECK_REQUIRE 1

/* Modes of the setters. QRV_MODE_RELATIVE adds to the stored value in
   SetScreenScale and SetScreenPosition; in SetScreenAngle, SetScreenAngleCR
   and the focus-speed setters it keeps the stored value, ignores the value
   argument and only sets the timer (or the reset timer). SetScreenPosition
   compares the whole word with 1; the float setters only its low four bits,
   so 17 is relative there. Pass exactly 0 or 1. */
#define QRV_MODE_SET 0
#define QRV_MODE_RELATIVE 1

/* Timer values, in frames. */
#define QRV_TIMER_HOLD (-1)        /* keep the request until it is changed */
#define QRV_FOCUS_RESET_FRAMES 900 /* reset timer set by SetScreenScaleFocusSpeed */

/* Limits of the values. */
#define QRV_SCALE_LIMIT 8.0f
#define QRV_ANGLE_LIMIT_DEGREES 360.0f
#define QRV_ANGLE_UNITS_PER_TURN 256
#define QRV_FOCUS_SPEED_MAX 2.0f

/* Requests of SetScreenOptionFlags. Each argument sets the bits of its mask,
   or clears them when QRV_REQUEST_CLEAR (the sign bit) is added:
     first argument: bits 0-14 (QRV_FLAG_REQUEST_MASK), stored as flag bits
       16-30; only QRV_FLAG_IN_PLACE_DRAWING has an effect in the module;
     second argument: bits 0-30 (QRV_OPTION_REQUEST_MASK) of an option word
       that the module stores for the framework and never reads.
   SetScreenOptionFlags(QRV_FLAG_IN_PLACE_DRAWING, 0) switches in-place
   drawing on; SetScreenOptionFlags(QRV_REQUEST_CLEAR | QRV_FLAG_IN_PLACE_DRAWING, 0)
   switches it off. */
#define QRV_FLAG_IN_PLACE_DRAWING 0x0001
#define QRV_FLAG_REQUEST_MASK 0x7FFF
#define QRV_OPTION_REQUEST_MASK 0x7FFFFFFF
#define QRV_REQUEST_CLEAR ((qrv_int32)(-0x7FFFFFFF - 1))

#ifdef __cplusplus
extern "C" {
#endif

/* Handshake and table. */

/* count: may be NULL. slot < 0 with a count pointer: writes QRV_TABLE_SLOTS
   through it and returns the table itself (an array of QrvRoutine).
   slot 0 to 3: returns that QrvHandshakeSlot routine (NULL for 3) as a
   void*, to be converted to its ...Proc type (a conversion that ISO C leaves
   to the compiler and every Windows compiler makes); count is not touched. Any other slot shows the
   player an error box ("Routine Toolkit Caller"), waits until it is closed and returns NULL. */
void* QRV_CDECL GetQRVFunctionsTable(qrv_int32* count, qrv_int32 slot);

/* Accepts (QRV_VERSION_ACCEPTED) when the required version is not above the
   module's own (QRV_VERSION_MAJOR.QRV_VERSION_MINOR, 1.00): a major number
   below 1, or 1 with the minor number 0. Note the minor number comes first.
   callerName (may be NULL; at most 64 characters are shown) names the
   framework in the message of QRV_CHECK_REQUIRE. */
qrv_int32 QRV_CDECL CheckModuleVersion(qrv_int32 mode, const char* callerName,
                                       qrv_uint32 requiredMinor, qrv_int32 requiredMajor);

/* QRV_ENGINE_ATTACHED once the module is attached to the engine, else
   QRV_ENGINE_NOT_ATTACHED. */
qrv_int32 QRV_CDECL CheckEngineVersion(void);

/* Opens the product's web page in the browser after half a second;
   always returns 1. */
qrv_int32 QRV_CDECL RaiseSpecialProcedure(void);

/* Setters: QRV_DONE, or QRV_NOT_READY before attachment. */

/* Sets or clears option bits; see QRV_FLAG_... above. */
qrv_int32 QRV_CDECL SetScreenOptionFlags(qrv_int32 flagRequest, qrv_int32 optionRequest);

/* Replaces the reset timer; returns the previous one (QRV_RESET_TIMER_NOT_READY
   before attachment, which is also the value of a held timer). */
qrv_int32 QRV_CDECL SetScreenResetTimer(qrv_int32 timer);

/* Shifts the picture by pixels. The vertical offset comes first. */
qrv_int32 QRV_CDECL SetScreenPosition(qrv_int32 mode, qrv_int32 timer, qrv_int32 verticalOffset,
                                      qrv_int32 horizontalOffset);

/* Zoom factor, clamped to +-QRV_SCALE_LIMIT (the increment, in relative mode). */
qrv_int32 QRV_CDECL SetScreenScale(qrv_int32 mode, qrv_int32 timer, float scale);

/* Zoom and offset smoothness, 0 to 2 (default 1). Also sets the reset timer
   to QRV_FOCUS_RESET_FRAMES, in every mode. */
qrv_int32 QRV_CDECL SetScreenScaleFocusSpeed(qrv_int32 mode, float speed);

/* Rotation in degrees, stored as 256ths of a turn. */
qrv_int32 QRV_CDECL SetScreenAngle(qrv_int32 mode, qrv_int32 timer, float degrees);

/* Rotation centre: factor times half the frame's width and height. */
qrv_int32 QRV_CDECL SetScreenAngleCR(qrv_int32 mode, qrv_int32 timer, float factor);

/* Rotation smoothness, 0 to 2 (default 1). */
qrv_int32 QRV_CDECL SetScreenAngleFocusSpeed(qrv_int32 mode, float speed);

#ifdef __cplusplus
}
#endif

/* Pointer types for GetProcAddress and for the slots of the table. */
typedef void*(QRV_CDECL* GetQRVFunctionsTableProc)(qrv_int32* count, qrv_int32 slot);
typedef qrv_int32(QRV_CDECL* CheckModuleVersionProc)(qrv_int32 mode, const char* callerName,
                                                     qrv_uint32 requiredMinor,
                                                     qrv_int32 requiredMajor);
typedef qrv_int32(QRV_CDECL* CheckEngineVersionProc)(void);
typedef qrv_int32(QRV_CDECL* RaiseSpecialProcedureProc)(void);
typedef qrv_int32(QRV_CDECL* SetScreenOptionFlagsProc)(qrv_int32 flagRequest,
                                                       qrv_int32 optionRequest);
typedef qrv_int32(QRV_CDECL* SetScreenResetTimerProc)(qrv_int32 timer);
typedef qrv_int32(QRV_CDECL* SetScreenPositionProc)(qrv_int32 mode, qrv_int32 timer,
                                                    qrv_int32 verticalOffset,
                                                    qrv_int32 horizontalOffset);
typedef qrv_int32(QRV_CDECL* SetScreenScaleProc)(qrv_int32 mode, qrv_int32 timer, float scale);
typedef qrv_int32(QRV_CDECL* SetScreenScaleFocusSpeedProc)(qrv_int32 mode, float speed);
typedef qrv_int32(QRV_CDECL* SetScreenAngleProc)(qrv_int32 mode, qrv_int32 timer, float degrees);
typedef qrv_int32(QRV_CDECL* SetScreenAngleCRProc)(qrv_int32 mode, qrv_int32 timer, float factor);
typedef qrv_int32(QRV_CDECL* SetScreenAngleFocusSpeedProc)(qrv_int32 mode, float speed);

#endif /* QUORVEL_HANDLER_H */
