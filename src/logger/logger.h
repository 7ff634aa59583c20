#pragma once

// Opens the plugin's log file in the script extender's log folder and makes
// its logger the default one.
void SetupLog();
