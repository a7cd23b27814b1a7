import { Fragment, type ButtonHTMLAttributes, type ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { cn } from "../../components/ui/cn";

/** "a", "b" as <strong>a</strong>, <strong>b</strong>. */
export function BoldNames({ names }: { names: readonly string[] }) {
  return (
    <>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 && ", "}
          <strong>{name}</strong>
        </Fragment>
      ))}
    </>
  );
}

export function Badge({ tone, children, testId }: { tone: "plain" | "primary" | "success" | "warning" | "muted"; children: ReactNode; testId?: string }) {
  const tones = {
    plain: "border bg-background text-foreground",
    primary: "bg-primary/15 text-primary",
    success: "bg-green-500/15 text-green-600",
    warning: "bg-amber-500/15 text-amber-600",
    muted: "bg-secondary text-secondary-foreground",
  };
  return (
    <span className={cn("inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-semibold", tones[tone])} data-testid={testId}>
      {children}
    </span>
  );
}

export function IconButton({ title, ...props }: { title: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return <Button variant="ghost" size="icon" title={title} aria-label={title} {...props} />;
}
