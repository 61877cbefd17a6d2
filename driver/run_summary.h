#pragma once
// The three summary strings that describe a run: date stamp, processor name
// and the line with cache sizes, modes and buffer size.

#include <ctime>

#include "driver/run_settings.h"

// Local date and time as "%Y-%m-%d.%X" in a static 80-byte buffer.
char* DateTimeStamp();
// The same for a given calendar time.
char* DateTimeStampOf(time_t when);

// Removes leading and trailing white space in place; returns text.
char* TrimSpaces(char* text);

// Fills dateStamp, processorName (trimmed in place) and summaryLine.
void PrepareSummary(RunSettings& settings);

// The three lines printed after the usage text.
void PrintSummary(const RunSettings& settings);
