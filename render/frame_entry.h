// What a recording keeps of each presented frame.
#pragma once

// Records the frame just presented with the record's values after it.
void RecordPresentedFrame();
