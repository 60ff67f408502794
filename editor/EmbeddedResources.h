// Files compiled into the plug-in as data (see cmake/embed_resource.cmake).
#pragma once

namespace corvane::resources
{

// The window's background picture: a 1536 x 1024 PNG.
extern const unsigned char bgSpacePng[];
extern const int bgSpacePngSize;

} // namespace corvane::resources
