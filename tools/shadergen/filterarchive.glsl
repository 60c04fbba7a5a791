// Family "filterarchive": the image filters' named shaders. It holds no entries yet; the
// renderer opens the empty archive.
