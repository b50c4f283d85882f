// The JUCE modules of the host side are compiled into this library through its link
// dependencies; this file gives the library a translation unit of its own.
