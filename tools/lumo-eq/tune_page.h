// The tune page's files (tune_page/), built into the tool when it is
// compiled, so that the server opens no file for them and the page works
// wherever the tool runs.
#ifndef LUMO_TOOL_TUNE_PAGE_H
#define LUMO_TOOL_TUNE_PAGE_H

#include <cstddef>
#include <vector>

namespace lumo_tool {

struct PageFile {
  const char* path;          // "/" for index.html, else "/" and the file's name
  const char* content_type;
  const unsigned char* data;
  size_t size;
};

const std::vector<PageFile>& page_files();

}  // namespace lumo_tool

#endif  // LUMO_TOOL_TUNE_PAGE_H
