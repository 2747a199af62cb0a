/*
 * Supplies version and description as macros, so adjacent string literals can absorb them.
 */
#pragma once

#define KIVO_VERSION_TEXT "0.16.0"
#define KIVO_ABOUT_TEXT "Agent package manager"
