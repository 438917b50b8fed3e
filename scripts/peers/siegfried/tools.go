//go:build tools

package tools

import (
	_ "github.com/richardlehane/siegfried/cmd/roy"
	_ "github.com/richardlehane/siegfried/cmd/sf"
)
