"""Reads an ODF text document (a .odt package or a flat .fodt) as an office
suite would and prints, one per line, tab-separated:

  member  NAME  stored|deflated       (packages only, in their order)
  para    PROPERTIES  TEXT            (every paragraph and heading in order, text:s and
                                       text:tab expanded; a heading's outline-level
                                       among its properties)
  span    PROPERTIES  TEXT            (every span)

PROPERTIES are the style's properties as name=value joined by ';', the
style's parents included. Every XML stream is parsed, so a document that is
not well-formed fails here (exit 1 with the reason).
"""
import sys
import zipfile
import xml.dom.minidom

STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0"
TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"


def styles_of(doms):
    found = {}
    for dom in doms:
        for s in dom.getElementsByTagNameNS(STYLE, "style"):
            props = {}
            for child in s.childNodes:
                if child.nodeType == child.ELEMENT_NODE and child.localName.endswith("-properties"):
                    for i in range(child.attributes.length):
                        a = child.attributes.item(i)
                        props[a.name] = a.value
                    for stop in child.getElementsByTagNameNS(STYLE, "tab-stop"):
                        props.setdefault("tab-stops", [])
                        props["tab-stops"].append(
                            "%s@%s%s" % (stop.getAttribute("style:type") or "left", stop.getAttribute("style:position"),
                                         (" " + stop.getAttribute("style:char")) if stop.hasAttribute("style:char") else ""))
            found[s.getAttribute("style:name")] = (s.getAttribute("style:parent-style-name"), props)
    return found


def resolved(styles, name):
    props = {}
    seen = set()
    while name and name in styles and name not in seen:
        seen.add(name)
        parent, own = styles[name]
        for k, v in own.items():
            props.setdefault(k, v)
        name = parent
    return props


def text_of(node):
    out = []
    for c in node.childNodes:
        if c.nodeType == c.TEXT_NODE:
            out.append(c.data)
        elif c.nodeType == c.ELEMENT_NODE:
            if c.namespaceURI == TEXT and c.localName == "s":
                out.append(" " * int(c.getAttribute("text:c") or "1"))
            elif c.namespaceURI == TEXT and c.localName == "tab":
                out.append("\t")
            else:
                out.append(text_of(c))
    return "".join(out)


def show(props):
    parts = []
    for k in sorted(props):
        v = props[k]
        parts.append("%s=%s" % (k, ",".join(v) if isinstance(v, list) else v))
    return ";".join(parts)


def main(path):
    doms = []
    if zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                kind = "stored" if info.compress_type == zipfile.ZIP_STORED else "deflated"
                print("member\t%s\t%s" % (info.filename, kind))
                data = z.read(info.filename)
                if info.filename.endswith(".xml"):
                    dom = xml.dom.minidom.parseString(data)
                    if info.filename in ("content.xml", "styles.xml"):
                        doms.append(dom)
                elif info.filename == "mimetype":
                    print("mimetype\t%s" % data.decode("ascii"))
    else:
        with open(path, "rb") as f:
            doms.append(xml.dom.minidom.parseString(f.read()))
    styles = styles_of(doms)
    for dom in doms:
        for p in dom.getElementsByTagNameNS(TEXT, "*"):
            if p.localName not in ("p", "h"):
                continue
            props = resolved(styles, p.getAttribute("text:style-name"))
            if p.localName == "h":
                props["outline-level"] = p.getAttribute("text:outline-level")
            print("para\t%s\t%s" % (show(props), text_of(p)))
        for s in dom.getElementsByTagNameNS(TEXT, "span"):
            print("span\t%s\t%s" % (show(resolved(styles, s.getAttribute("text:style-name"))), text_of(s)))


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Exception as e:  # a broken document: the reason, and a failure
        print("odf_probe: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        sys.exit(1)
