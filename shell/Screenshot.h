#pragma once

class QWidget;

// When QUILLFEN_SCREENSHOT names a file, saves a picture of the window there
// once the event loop has nothing left to do and then ends the program (status 1 when the
// picture cannot be written). Lets the layout be looked at headless.
void ScheduleScreenshotFromEnvironment(QWidget* ip_window);
