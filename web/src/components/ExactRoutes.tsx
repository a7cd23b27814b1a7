import type { ReactNode } from "react";
import { createRoutesFromChildren, useLocation, useRoutes, type RouteObject } from "react-router";

// The router matches without regard to case and takes a trailing slash; a route of this program is
// one exact text, so every other spelling ("/SETTINGS", "/settings/") is an unknown route.

function exactPaths(routes: RouteObject[], into = new Set<string>()): Set<string> {
  for (const route of routes) {
    if (route.path && route.path !== "*") into.add(route.path);
    if (route.children) exactPaths(route.children, into);
  }
  return into;
}

/** The routes an unknown address may reach: the "*" routes and the layouts around them. */
function fallbackRoutes(routes: RouteObject[]): RouteObject[] {
  return routes
    .filter((route) => route.path === "*" || (!route.path && !route.index))
    .map((route) => ({ ...route, children: route.children && fallbackRoutes(route.children) }) as RouteObject);
}

/** `Routes` that matches only the exact route texts; anything else goes to the "*" route. */
export function ExactRoutes({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const routes = createRoutesFromChildren(children);
  return useRoutes(exactPaths(routes).has(pathname) ? routes : fallbackRoutes(routes));
}
