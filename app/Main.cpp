/*
 * Entry point: the JUCE macro runs PelioApplication as the application.
 */
#include "app/PelioApplication.h"

START_JUCE_APPLICATION (PelioApplication)
