# Puts the page's one script together (cmake -P): the worker's code (pako's
# deflate, the converter made by emcc, worker.js) inside one function, whose
# own text the page hands to a worker it makes from it, and the page's code
# (page.js) after it. A worker made from the script's own text needs no
# fetch, which a page opened from its folder may not make.
file(READ ${PAKO} pako)
file(READ ${CONVERTER} converter)
file(READ ${PAGE}/worker.js worker)
file(READ ${PAGE}/page.js page)
# A sample document the worker converts a few times before its first job,
# so that the browser has compiled the converter's hot loops fully (a
# function called once, as the record loop is for a document, would
# otherwise run its whole document in the browser's first, quick tier).
file(READ ${WARM_DOCUMENT} warm HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," warm "${warm}")
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/en4.js.new
  "// enable4's page: read Enable Word Processor 4.x documents in the browser.\n"
  "// pako's deflate (MIT and Zlib licences) and the converter, in the worker's function.\n"
  "\"use strict\";\nfunction en4Worker() {\n${pako}\n${converter}\nconst en4WarmDocument = new Uint8Array([${warm}]);\n${worker}\n}\n${page}")
file(RENAME ${OUT}/en4.js.new ${OUT}/en4.js)
configure_file(${PAGE}/index.html ${OUT}/index.html COPYONLY)
