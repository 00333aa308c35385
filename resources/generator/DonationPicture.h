#pragma once

#include <QImage>

// The 190 x 20 donation button picture: a rounded golden pill with a heart
// and the word "Donate", transparent outside the pill.
QImage paintDonationPicture();
