/* The one routine of Alleg40.Dll that is not Allegro's own export: the
   module's rotated draw, which records its arguments (for the tests, which
   compare them with the native build's) and then draws with Allegro. */
#include <allegro.h>

/* Calls so far, then the arguments of the last one: x, y, cx, cy, angle, scale. */
volatile int QuorvelLastPivot[7];

void QuorvelTracedPivotScaledSprite(BITMAP* bmp, BITMAP* sprite, int x, int y, int cx, int cy,
                                    fixed angle, fixed scale) {
  QuorvelLastPivot[1] = x;
  QuorvelLastPivot[2] = y;
  QuorvelLastPivot[3] = cx;
  QuorvelLastPivot[4] = cy;
  QuorvelLastPivot[5] = angle;
  QuorvelLastPivot[6] = scale;
  QuorvelLastPivot[0]++;
  pivot_scaled_sprite(bmp, sprite, x, y, cx, cy, angle, scale);
}
