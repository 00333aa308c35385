#pragma once

// Sets the Fusion style and the palette of the whole application for a theme
// preference: 0 follows the platform's colour scheme, 2 is dark, any other
// value is light (the style's standard palette).
void applyTheme(int preference);

// Whether the platform currently prefers a dark colour scheme.
bool platformPrefersDark();
