# Puts the page's one script together (cmake -P): the worker's code (pako's
# deflate, the converter made by emcc, worker.js) inside one function, whose
# own text the page hands to a worker it makes from it, and the page's code
# (page.js) after it. A worker made from the script's own text needs no
# fetch, which a page opened from its folder may not make.
file(READ ${PAKO} pako)
file(READ ${CONVERTER} converter)
file(READ ${PAGE}/worker.js worker)
file(READ ${PAGE}/page.js page)
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/en4.js.new
  "// enable4's page: read Enable Word Processor 4.x documents in the browser.\n"
  "// pako's deflate (MIT and Zlib licences) and the converter, in the worker's function.\n"
  "\"use strict\";\nfunction en4Worker() {\n${pako}\n${converter}\n${worker}\n}\n${page}")
file(RENAME ${OUT}/en4.js.new ${OUT}/en4.js)
configure_file(${PAGE}/index.html ${OUT}/index.html COPYONLY)
